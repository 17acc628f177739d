// The main window: its controls, the file picking, and Start, which hands
// the chosen image, port and speed to the update run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/application.h"
#include "forms/controls.h"
#include "os/event_loop.h"
#include "os/port_list.h"
#include "procedure/update_run.h"
#include "shell/texts.h"

namespace tav {

class TVerCheckDlg;

// The name one copy of the program is found by.
inline constexpr const char* kInstanceName = "quorvel_utility";
// COM1..COM9, the port box's first rows.
inline constexpr int kComRows = 9;

class TMain_Form : public TForm {
 public:
  TMain_Form(Application& app, UpdateRun& run);
  ~TMain_Form() override;

  Application& App;
  UpdateRun& Run;
  // The version dialog, created after the main window (set by the program start).
  TVerCheckDlg* VerCheckDlg = nullptr;
  // The first command-line argument, if any (read by FormCreate).
  std::string CommandLineArg;
  // FormCreate asks its start-up question (read by FormCreate).
  bool AskAtStart = true;
  // The image chosen (the command line's, the file dialog's, or what was
  // typed in the box); a run is handed it with the Start click.
  std::string Image_path;

  // ---- controls (design-time places and texts in main_form.cpp)
  TImage Image2;
  TLabel Label10, Label5, Label13;
  TPanel Panel1;
  TLabel Label3;
  TEdit Ed_filename;
  TButton Bt_ref;
  TLabel Label4;
  TComboBox CBox_com;
  TLabel Label1;
  TComboBox CBox_bps;
  TPanel Panel2;
  TLabel Label2, Label6;
  TImage Image3;
  TLabel Label7, Label8, Label9;
  TButton Bt_jikkou, Bt_end;

  // ---- program start-up and main window
  void FormCreate();
  void FormShow();
  void Bt_refClick();
  void Bt_jikkouClick();
  void Bt_endClick();

  // The ports the system has now: the rows after COM1..COM9 are read from
  // it when the window opens, when the box drops down and when a device
  // comes or goes (none: the nine rows only).
  std::function<std::vector<PortInfo>()> PortLister;
  // After COM1..COM9, a row for each of `ports` that none of those names
  // opens ("COM12", "/dev/serial/by-id/usb-FTDI_...", "/dev/ttyUSB0"), in
  // place of those there were; the chosen row stays chosen while its device
  // is among them.
  void SetPortRows(const std::vector<PortInfo>& ports);
  // The rows after COM9 read again from PortLister, unless a run is under
  // way.
  void ReadPortRows();

  // The port and the speed the boxes show: a row beyond the first nine
  // opens its device ("\\.\COM12" for "COM12"), or its stable name.
  std::string ChosenPort() const;
  // No row chosen: the speed the box starts at.
  BaudRate ChosenBaud() const;

 private:
  std::vector<std::string> extra_devices_;  // what the rows after COM9 open
};

}  // namespace tav
