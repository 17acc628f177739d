#include "shell/program.h"

namespace tav {

Windows::Windows(Application& app, TComPort& port, const std::string& first_arg) : view_(app) {
  app.Title = kAppTitle;
  run_ = std::make_unique<UpdateRun>(app, port, view_);
  main_ = std::make_unique<TMain_Form>(app, *run_);
  main_->CommandLineArg = first_arg;
  main_->FormCreate();
  ver_check_ = std::make_unique<TVerCheckDlg>(app.Ui());
  status_ = std::make_unique<TStatusDlg>(app.Ui(), *run_);
  status_->FormCreate();
  main_->VerCheckDlg = ver_check_.get();
  view_.Attach(*main_, *status_, *ver_check_);
}

}  // namespace tav
