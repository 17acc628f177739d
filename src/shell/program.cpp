#include "shell/program.h"

namespace tav {

Windows::Windows(Application& app, TComPort& port, const std::string& first_arg) {
  app.Title = kAppTitle;
  main_ = std::make_unique<TMain_Form>(app, port);
  main_->CommandLineArg = first_arg;
  main_->FormCreate();
  ver_check_ = std::make_unique<TVerCheckDlg>(app.Ui());
  status_ = std::make_unique<TStatusDlg>(app.Ui(), *main_);
  status_->FormCreate();
  main_->VerCheckDlg = ver_check_.get();
  main_->StatusDlg = status_.get();
}

}  // namespace tav
