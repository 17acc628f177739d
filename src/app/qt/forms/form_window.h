// A real window that mirrors one form model: a widget per control at its
// design place, kept up to date through the models' change notices. Clicks,
// typing, selections, Enter, Esc and close requests go back to the models;
// the window holds no logic of its own.
#pragma once

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tav {

class Control;
class TForm;

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form);
  ~FormWindow() override;

  TForm& Form() const { return form_; }
  QWidget* WidgetOf(const Control& c) const;
  Control* ControlOf(const QWidget* w) const;

  // Blocks the other windows while shown (a modal form).
  void SetModal(bool modal);
  // A second start of the program asks for this.
  void BringToFront();

  // The window flags a form asks for: fixed frame, no minimise or maximise
  // box, a close box only while the Close command is enabled, on top if asked.
  static Qt::WindowFlags FlagsFor(const TForm& form);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* Create(Control& c, QWidget* parent);
  void Apply(Control& c);
  void ApplyForm();
  void ShowWindow();
  void ApplyFocus();

  TForm& form_;
  std::map<const Control*, QWidget*> widgets_;
  std::map<const QWidget*, Control*> controls_;
  std::vector<std::pair<Control*, int>> subscriptions_;
  bool applying_focus_ = false;
  // Application-wide, so it is cut in our destructor: ~QWidget still moves
  // the focus and would otherwise call back into a half-destroyed window.
  QMetaObject::Connection focus_connection_;
};

// What a window frame adds to a client area, as far as the window system
// has told (nothing before any window has been shown with a frame).
QSize FrameExtraOf(const QWidget* w);

// Runs a handler of the models from Qt's event handling: an error that
// escapes goes to the application's general error report.
void RunHandler(const std::function<void()>& fn);

}  // namespace tav
