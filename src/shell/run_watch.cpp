#include "shell/run_watch.h"

#include "shell/program.h"

namespace tav {

RunWatch::RunWatch(FormSet& windows, std::function<void()> changed) : windows_(windows), changed_(std::move(changed)) {
  TStatusDlg& status = windows.Status();
  for (Control* c : {static_cast<Control*>(&windows.Main()), static_cast<Control*>(&status),
                     static_cast<Control*>(&status.CancelBtn)})
    subscriptions_.emplace_back(c, c->Subscribe([this](Control&) {
      if (changed_) changed_();
    }));
}

RunWatch::~RunWatch() {
  for (auto& [control, id] : subscriptions_) control->Unsubscribe(id);
}

bool RunWatch::UnderWay() const { return !windows_.Main().Enabled(); }

bool RunWatch::AbortRefused() const { return UnderWay() && !windows_.Status().CanAbort(); }

}  // namespace tav
