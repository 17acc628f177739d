// The main window: its controls, the file picking, and Start, which hands
// the chosen image, port and speed to the update run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/application.h"
#include "forms/controls.h"
#include "os/event_loop.h"
#include "procedure/update_run.h"

namespace tav {

class TVerCheckDlg;

// Texts the window shows.
inline constexpr const char* kMainCaption = "バージョンアップユーティリティ";
inline constexpr const char* kInstanceName = "quorvel_utility";
inline constexpr const char* kFileFilter = "ﾌｧｰﾑｳｪｱﾌｧｲﾙ(RM*.*)|RM*.???";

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

  // The port and the speed the boxes show.
  std::string ChosenPort() const { return CBox_com.Text(); }
  BaudRate ChosenBaud() const { return CBox_bps.ItemIndex() == 0 ? BaudRate::br38400 : BaudRate::br115200; }
};

}  // namespace tav
