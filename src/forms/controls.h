// Control models: plain objects that hold what a window shows and tell
// observers when it changes. The shell builds its forms from these with
// their design-time places and texts; a window face (Qt's, Win32's)
// mirrors them, and tests read them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tav {

class TForm;

// Results of modal forms and message boxes.
enum class ModalResult { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

class Control {
 public:
  using Observer = std::function<void(Control&)>;

  Control(std::string name, Control* parent, int left, int top, int width, int height);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  const std::string& Name() const { return name_; }
  Control* Parent() const { return parent_; }
  const std::vector<Control*>& Children() const { return children_; }
  TForm* OwnerForm();

  // Design-time geometry, in client pixels of the parent.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  // Font: empty name means the form's font. Pixel height, not points.
  std::string FontName;
  int FontPx = 0;
  bool Bold = false;
  unsigned TextColor = 0x000000;  // 0xRRGGBB

  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  // Visible and enabled, and so are all its parents.
  bool Usable() const;

  // Observers hear every change of this control's shown state.
  int Subscribe(Observer o);
  void Unsubscribe(int id);

 protected:
  void Changed();

 private:
  std::string name_;
  Control* parent_;
  std::vector<Control*> children_;
  bool visible_ = true;
  bool enabled_ = true;
  int next_observer_ = 1;
  std::vector<std::pair<int, Observer>> observers_;
};

class TLabel : public Control {
 public:
  using Control::Control;
  enum class Align { Left, Center };
  Align Alignment = Align::Left;
  bool AutoSize = true;  // width and height follow the text
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);

 private:
  std::string caption_;
};

class TButton : public Control {
 public:
  using Control::Control;
  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Esc presses it
  ModalResult Result = ModalResult::None;  // set on the form when pressed
  std::function<void()> OnClick;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);
  // A press by mouse or key: does nothing unless usable.
  void Click();

 private:
  std::string caption_;
};

class TEdit : public Control {
 public:
  using Control::Control;
  const std::string& Text() const { return text_; }
  void SetText(std::string t);

 private:
  std::string text_;
};

// A drop-down list that only offers its rows (no free text).
class TComboBox : public Control {
 public:
  using Control::Control;
  std::vector<std::string> Items;
  int DropDownCount = 8;
  // Runs just before the list opens (the rows may be read again then).
  std::function<void()> OnDropDown;
  int ItemIndex() const { return index_; }
  void SetItemIndex(int i);
  // New rows with the row then selected, told to the windows at once.
  void SetItems(std::vector<std::string> items, int index);
  // The user opens the list (a face tells it): OnDropDown runs.
  void DropDown();
  // The selected row's text, or empty.
  std::string Text() const;

 private:
  int index_ = -1;
};

// A progress bar of 0 to 100 that prints its whole-number percentage.
class TGauge : public Control {
 public:
  using Control::Control;
  int Progress() const { return progress_; }
  // Values below 0 show 0, above 100 show 100; redrawn only when the shown
  // percentage changes.
  void SetProgress(long long value);
  int Redraws() const { return redraws_; }

 private:
  int progress_ = 0;
  int redraws_ = 0;
};

class TPanel : public Control {
 public:
  using Control::Control;
  bool White = false;         // white background instead of the button face
  bool SingleBorder = false;  // a thin frame around it
};

class TBevel : public Control {
 public:
  using Control::Control;
  bool Lowered = true;
};

// A picture; what it shows is named by `Picture` and drawn by the face.
class TImage : public Control {
 public:
  using Control::Control;
  std::string Picture;  // "logo", "info", "arrow"
  bool Transparent = true;
};

class UiHost;

class TForm : public Control {
 public:
  TForm(std::string name, UiHost& host, int client_width, int client_height);

  UiHost& Host() const { return host_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);

  int ClientWidth, ClientHeight;
  bool AlwaysOnTop = false;
  bool CenterOnScreen = false;  // placed in the middle of the screen whenever shown
  bool CloseCommandEnabled = true;  // the system menu's Close (and the title-bar close box)
  std::string DefaultFontName;
  int DefaultFontPx = 12;

  // Keyboard order and focus.
  std::vector<Control*> TabOrder;
  Control* Focused() const { return focused_; }
  void SetFocus(Control* c);

  // Handlers.
  std::function<void()> OnShow;
  // A request to close (window manager, Alt+F4). Return true to let it close.
  std::function<bool()> OnCloseQuery;

  // Modeless show and hide. Showing a visible form changes nothing.
  void Show();
  void Hide();
  // Shown modally: returns when ModalResult is set (a button with a result,
  // Esc, a close request) or the application ends.
  ModalResult ShowModal();
  ModalResult GetModalResult() const { return modal_result_; }
  void SetModalResult(ModalResult r) { modal_result_ = r; }
  bool InModal() const { return in_modal_; }

  // Keys and requests a face forwards. Enter presses the focused button, or
  // the default button when the focus is not on a button; Esc presses the
  // cancel button.
  void KeyEnter();
  void KeyEscape();
  void CloseRequest();
  // The title-bar close box: ignored while the Close command is disabled.
  void CloseBox();

  // Every control of the form, depth first (the form itself excluded).
  std::vector<Control*> AllControls();
  Control* Find(const std::string& name);

 private:
  UiHost& host_;
  std::string caption_;
  Control* focused_ = nullptr;
  ModalResult modal_result_ = ModalResult::None;
  bool in_modal_ = false;
};

}  // namespace tav
