/*
 * Reads the state of a run from the windows instead of tracking it, and passes on changes in the
 * main window, the status dialog and its abort button.
 */
#include "shell/run_watch.h"

#include "shell/program.h"

namespace tav {

RunWatch::RunWatch(FormSet& forms, std::function<void()> changed) : forms_(forms), changed_(std::move(changed)) {
  TStatusDlg& status = forms.Status();
  for (Control* c : {static_cast<Control*>(&forms.Main()), static_cast<Control*>(&status),
                     static_cast<Control*>(&status.CancelBtn)})
    subscriptions_.emplace_back(c, c->Subscribe([this](Control&) {
      if (changed_) changed_();
    }));
}

// The callbacks hold this object's address, so they must go with it; the controls have to outlive
// it.
RunWatch::~RunWatch() {
  for (auto& [control, id] : subscriptions_) control->Unsubscribe(id);
}

bool RunWatch::UnderWay() const { return !forms_.Main().Enabled(); }

bool RunWatch::AbortRefused() const { return UnderWay() && !forms_.Status().CanAbort(); }

}  // namespace tav
