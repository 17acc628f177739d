// The program's forms and the run they show, created once in this order:
// the update run with its view, the main window (its FormCreate runs before
// the dialogs exist), the version dialog, the status dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "forms/application.h"
#include "os/serial.h"
#include "procedure/fan_out_view.h"
#include "procedure/update_run.h"
#include "image/settings_file.h"
#include "shell/dialog_view.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

namespace tav {

class FormSet {
 public:
  // `ask_at_start` false leaves out the start-up question, which is about a
  // version update (a settings restore on its own is none).
  FormSet(Application& app, TComPort& port, const std::string& first_arg = {}, bool ask_at_start = true);

  TMain_Form& Main() { return *main_; }
  TVerCheckDlg& VerCheck() { return *ver_check_; }
  TStatusDlg& Status() { return *status_; }
  UpdateRun& Run() { return *run_; }
  DialogView& View() { return view_; }
  // Another view told the run after the windows and those added before it
  // (the windows alone answer the versions' question).
  void AddView(RunView& view) { views_.Add(view); }

  // Every run keeps the TA's settings listing, as captured, in the backup
  // folder before it asks the TA for its update mode; `told` hears the
  // path written, or why nothing was (the run goes on either way).
  using BackupNote = DialogView::BackupNote;
  void KeepSettingsBackups(BackupNote told = {}, std::string folder = SettingsBackupFolder());
  // Every run writes its record (see DialogView::KeepRunRecords).
  void KeepRunRecords(std::string folder, std::string program, DialogView::RecordWarning warn = {}) {
    view_.KeepRunRecords(std::move(folder), std::move(program), std::move(warn));
  }
  void TraceFrom(TracingDevice* tracer) { view_.TraceFrom(tracer); }

 private:
  DialogView view_;
  FanOutView views_{{&view_}};
  std::unique_ptr<UpdateRun> run_;
  std::unique_ptr<TMain_Form> main_;
  std::unique_ptr<TVerCheckDlg> ver_check_;
  std::unique_ptr<TStatusDlg> status_;
};

}  // namespace tav
