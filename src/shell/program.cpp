/*
 * Creates the run, the windows and the view between them, and connects them. The run gets its view
 * first, while that view knows no windows; DialogView skips those it has not been given.
 */
#include "shell/program.h"

#include <utility>

#include "procedure/texts.h"

namespace tav {

FormSet::FormSet(Application& app, TComPort& port, const std::string& first_arg, bool ask_at_start) : view_(app) {
  app.Title = texts::kAppTitle;
  run_ = std::make_unique<UpdateRun>(app.Loop(), port, views_);
  main_ = std::make_unique<TMain_Form>(app, *run_);
  main_->CommandLineArg = first_arg;
  main_->AskAtStart = ask_at_start;
  main_->FormCreate();
  ver_check_ = std::make_unique<TVerCheckDlg>(app.Ui());
  status_ = std::make_unique<TStatusDlg>(app.Ui(), *run_);
  status_->FormCreate();
  main_->VerCheckDlg = ver_check_.get();
  // Attached last, since the view keeps plain pointers to all three windows.
  view_.Attach(*main_, *status_, *ver_check_);
}

void FormSet::KeepSettingsBackups(BackupNote told, std::string folder) {
  view_.KeepSettingsBackups(std::move(told), std::move(folder));
}

}  // namespace tav
