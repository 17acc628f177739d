/*
 * Builds the main window, keeps the chosen image, port and speed, and turns a Start click into a
 * run request. The constructor places the controls and wires their events; FormCreate then resets
 * the run's state and sets the starting choices. The port box has nine fixed COM rows followed by
 * rows for other devices, whose openable names sit in extra_devices_ in the same order.
 * Bt_jikkouClick collects the choices through ChosenPort and ChosenBaud and shows a message if the
 * run refuses them.
 */
#include "shell/main_form.h"

#include <algorithm>

#include "os/file.h"
#include "procedure/texts.h"
#include "shell/ver_check.h"

namespace tav {

TMain_Form::TMain_Form(Application& app, UpdateRun& run)
    : TForm("Main_Form", app.Ui(), 418, 457),
      App(app),
      Run(run),
      Image2("Image2", this, 6, 8, 152, 31),
      Label10("Label10", this, 344, 23, 64, 16),
      Label5("Label5", this, 8, 47, 402, 33),
      Label13("Label13", this, 8, 79, 402, 33),
      Panel1("Panel1", this, 8, 120, 401, 145),
      Label3("Label3", &Panel1, 24, 24, 0, 0),
      Ed_filename("Ed_filename", &Panel1, 117, 18, 201, 23),
      Bt_ref("Bt_ref", &Panel1, 336, 18, 49, 25),
      Label4("Label4", &Panel1, 24, 68, 0, 0),
      CBox_com("CBox_com", &Panel1, 117, 62, 145, 23),
      Label1("Label1", &Panel1, 24, 108, 0, 0),
      CBox_bps("CBox_bps", &Panel1, 117, 102, 145, 23),
      Panel2("Panel2", this, 8, 280, 401, 113),
      Label2("Label2", &Panel2, 16, 8, 0, 0),
      Label6("Label6", &Panel2, 16, 28, 0, 0),
      Image3("Image3", &Panel2, 24, 52, 32, 32),
      Label7("Label7", &Panel2, 72, 52, 0, 0),
      Label8("Label8", &Panel2, 72, 70, 0, 0),
      Label9("Label9", &Panel2, 72, 88, 0, 0),
      Bt_jikkou("Bt_jikkou", this, 40, 408, 150, 41),
      Bt_end("Bt_end", this, 224, 408, 150, 41) {
  SetCaption(kMainCaption);
  DefaultFontName = kFormFont;
  DefaultFontPx = 15;

  Image2.Picture = "logo";
  Label10.SetCaption(std::string("Ver ") + texts::kUtilityVersion);
  Label10.Bold = true;
  Label10.FontPx = 16;
  for (TLabel* l : {&Label5, &Label13}) {
    l->Alignment = TLabel::Align::Center;
    l->AutoSize = false;
    l->FontName = "MS UI Gothic";
    l->FontPx = 32;
  }
  Label5.SetCaption(kModelsLabel);
  Label13.SetCaption(kTitleLabel);
  Label3.SetCaption(kFileLabel);
  Bt_ref.SetCaption(kBrowseButton);
  Label4.SetCaption(kPortLabel);
  // These rows must number kComRows, since SetPortRows copies that many and ChosenPort counts the
  // device rows from there.
  CBox_com.Items = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
  CBox_com.DropDownCount = 9;
  CBox_com.OnDropDown = [this] { ReadPortRows(); };
  Label1.SetCaption(kSpeedLabel);
  // One row per entry of kLineSpeeds, in its order, because ChosenBaud uses the row number as an
  // index into that array.
  for (const BaudRate baud : kLineSpeeds) CBox_bps.Items.push_back(std::to_string(BitsPerSecond(baud)));
  Panel2.White = Panel2.SingleBorder = true;
  Label2.SetCaption(kHowTo1);
  Label6.SetCaption(kHowTo2);
  Image3.Picture = "info";
  Label7.SetCaption(kCaution1);
  Label8.SetCaption(kCaution2);
  Label9.SetCaption(kCaution3);
  for (TLabel* l : {&Label2, &Label6, &Label7, &Label8, &Label9}) l->FontPx = 13;
  Bt_jikkou.SetCaption(kRunButton);
  Bt_jikkou.FontPx = 20;
  Bt_end.SetCaption(kQuitButton);
  Bt_end.FontPx = 20;

  TabOrder = {&Bt_end, &Ed_filename, &CBox_com, &Bt_ref, &CBox_bps, &Bt_jikkou};
  OnShow = [this] { FormShow(); };
  Bt_ref.OnClick = [this] { Bt_refClick(); };
  Bt_jikkou.OnClick = [this] { Bt_jikkouClick(); };
  Bt_end.OnClick = [this] { Bt_endClick(); };
}

TMain_Form::~TMain_Form() = default;

// Uses CommandLineArg and AskAtStart, so both must be set before the call. It runs before the
// dialogs exist and must not touch VerCheckDlg.
void TMain_Form::FormCreate() {
  if (AskAtStart) {
    const ModalResult answer =
        App.MessageBox(texts::kStartUpQuestion, texts::kStartUpCaption, MsgIcon::Information, MsgButtons::OkCancel);
    // There is no return here: the setup below is written to follow either answer.
    if (answer != ModalResult::Ok) App.Terminate();
  }

  CloseCommandEnabled = false;

  const auto [screen_w, screen_h] = Host().ScreenSize();
  const auto [extra_w, extra_h] = Host().FrameExtra(*this);
  // The frame is counted in, so the whole window is centred: on a screen 1080 high, a window of
  // 496 with its frame gets a Top of 292.
  Top = (screen_h - (ClientHeight + extra_h)) / 2;
  Left = (screen_w - (ClientWidth + extra_w)) / 2;

  Run.Link.UseBuf();
  Run.Comm_phase = Phase::Idle;
  Run.Val_recvcnt = 0;
  Run.Task_flag = kFalse;
  Run.Link.Comm1_Open_flag = kFalse;

  CBox_com.SetItemIndex(0);
  // Turns the default speed into its row number. kDefaultBaud has to be in kLineSpeeds, or the
  // index would land one past the last row.
  CBox_bps.SetItemIndex(static_cast<int>(std::find(std::begin(kLineSpeeds), std::end(kLineSpeeds), kDefaultBaud) -
                                         std::begin(kLineSpeeds)));

  Image_path.clear();
  if (!CommandLineArg.empty()) {
    Image_path = CommandLineArg;
    // The box shows the name alone while Image_path keeps the folder; Bt_jikkouClick compares the
    // two to notice typing.
    Ed_filename.SetText(FileNamePart(Image_path));
  }
}

void TMain_Form::FormShow() { SetFocus(&Bt_ref); }

void TMain_Form::Bt_refClick() {
  // A cancelled dialog returns nothing, and the earlier choice stays.
  if (auto path = Host().OpenFileDialog(kFileFilter)) {
    Image_path = *path;
    Ed_filename.SetText(FileNamePart(Image_path));
  }
}

void TMain_Form::Bt_jikkouClick() {
  // A name typed or changed in the box replaces the chosen path; an empty
  // box names no file, whatever was chosen before.
  if (Ed_filename.Text() != FileNamePart(Image_path)) Image_path = Ed_filename.Text();
  // With "a.bin" chosen from some folder and the box untouched, the full path goes out; after
  // typing "b.bin", just that text does. The test for an empty box also covers a path that has no
  // file name part.
  const RunRequest request{Ed_filename.Text().empty() ? std::string() : Image_path, ChosenPort(), ChosenBaud()};
  const std::optional<StartRefusal> refused = Run.Start(request);
  if (!refused) return;
  // An unreadable or short file ends the click here; the error escapes to
  // the general error report.
  if (refused->error) std::rethrow_exception(refused->error);
  App.MessageBox(refused->box.text, refused->box.caption, MsgIcon::Error);
}

void TMain_Form::Bt_endClick() { App.Terminate(); }

void TMain_Form::SetPortRows(const std::vector<PortInfo>& ports) {
  // The fixed rows are taken over from the box itself, so it must already hold at least kComRows
  // items.
  std::vector<std::string> rows(CBox_com.Items.begin(), CBox_com.Items.begin() + kComRows);
  std::vector<std::string> devices;
  // Both lists grow together, so row kComRows + i opens devices[i].
  for (const PortInfo& p : PortsBeyondComNames(ports)) {
    rows.push_back(p.name);
    devices.push_back(PortToOpen(p));
  }
  // The chosen row stays chosen while its device is there; a row whose
  // device went (an adapter pulled) gives way to COM1, as at the start.
  int index = CBox_com.ItemIndex();
  if (index >= kComRows) {
    // This must read extra_devices_ before it is replaced below, as the index still refers to the
    // old rows. With old devices A and B and row 10 chosen, 10 - 9 = 1 finds B; if only B remains,
    // its new row is 9, and if only A remains, row 0 is chosen.
    const std::string chosen = extra_devices_[static_cast<std::size_t>(index - kComRows)];
    const auto at = std::find(devices.begin(), devices.end(), chosen);
    index = at == devices.end() ? 0 : kComRows + static_cast<int>(at - devices.begin());
  }
  // The devices and the rows are replaced together, or ChosenPort would open a device other than
  // the one shown.
  extra_devices_ = std::move(devices);
  CBox_com.SetItems(std::move(rows), index);
}

void TMain_Form::ReadPortRows() {
  // While a run is under way (the window disabled) the rows stay: the run
  // keeps the port it was started on, and the box is read again when it
  // next opens.
  if (PortLister && Enabled()) SetPortRows(PortLister());
}

std::string TMain_Form::ChosenPort() const {
  // Negative for COM1 to COM9 and when no row is chosen; the box's own text is the answer then.
  const int row = CBox_com.ItemIndex() - kComRows;
  if (row >= 0 && row < static_cast<int>(extra_devices_.size())) return extra_devices_[static_cast<std::size_t>(row)];
  return CBox_com.Text();
}

BaudRate TMain_Form::ChosenBaud() const {
  const int row = CBox_bps.ItemIndex();
  return row >= 0 && row < static_cast<int>(std::size(kLineSpeeds)) ? kLineSpeeds[row] : kDefaultBaud;
}

}  // namespace tav
