// The program's parts, created once in this order: the update run with its
// view, the main window (its FormCreate runs before the dialogs exist), the
// version dialog, the status dialog.
#pragma once

#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/serial.h"
#include "procedure/update_run.h"
#include "shell/dialog_view.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

namespace tav {

class Windows {
 public:
  Windows(Application& app, TComPort& port, const std::string& first_arg = {});

  TMain_Form& Main() { return *main_; }
  TVerCheckDlg& VerCheck() { return *ver_check_; }
  TStatusDlg& Status() { return *status_; }
  UpdateRun& Run() { return *run_; }
  DialogView& View() { return view_; }

 private:
  DialogView view_;
  std::unique_ptr<UpdateRun> run_;
  std::unique_ptr<TMain_Form> main_;
  std::unique_ptr<TVerCheckDlg> ver_check_;
  std::unique_ptr<TStatusDlg> status_;
};

}  // namespace tav
