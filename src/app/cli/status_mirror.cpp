#include "app/cli/status_mirror.h"

namespace tav::cli {

StatusMirror::StatusMirror(EventLoop& loop, TStatusDlg& dlg, Console& console)
    : loop_(loop), dlg_(dlg), console_(console) {
  for (Control* c : dlg_.Watched())
    subscriptions_.emplace_back(c, c->Subscribe([this](Control&) { Changed(); }));
  Changed();
}

StatusMirror::~StatusMirror() {
  *alive_ = false;
  for (auto& [c, id] : subscriptions_) c->Unsubscribe(id);
}

void StatusMirror::Changed() {
  if (dlg_.Visible()) ever_shown_ = true;
  if (!dlg_.Visible()) {
    // What the step set just before hiding is printed first: a final 100 %
    // would otherwise be lost to the hide that follows it in the same step.
    if (sync_posted_ && shown_) Sync(true);
    Sync(false);
    return;
  }
  if (sync_posted_) return;
  sync_posted_ = true;
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    sync_posted_ = false;
    Sync(false);
  });
}

// Compares what the dialog shows with what was printed last and prints the
// difference; whatever changed, the output follows the dialog.
void StatusMirror::Sync(bool as_shown) {
  const bool visible = as_shown || dlg_.Visible();
  if (!visible) {
    if (shown_) {
      if (gauge_) console_.HideProgress();
      shown_ = false;
      gauge_ = false;
    }
    return;
  }
  const bool just_shown = !shown_;
  shown_ = true;
  if (just_shown || dlg_.Caption() != caption_) {
    caption_ = dlg_.Caption();
    console_.Out("== " + caption_ + " ==");
  }
  if (just_shown || dlg_.StatusText() != status_) {
    status_ = dlg_.StatusText();
    console_.Out(status_);
    if (status_note) {
      if (const std::string note = status_note(status_); !note.empty()) console_.Out(note);
    }
  }
  const bool wait_line = dlg_.WaitLineShown();
  if (wait_line && (just_shown || !wait_line_)) console_.Out(dlg_.WaitLine());
  wait_line_ = wait_line;

  const bool gauge = dlg_.GaugeShown();
  if (!gauge) {
    if (gauge_) console_.HideProgress();
    gauge_ = false;
    return;
  }
  if (!gauge_ || dlg_.Progress() != progress_) {
    gauge_ = true;
    progress_ = dlg_.Progress();
    console_.ShowProgress(progress_, progress_note ? progress_note() : std::string());
  }
}

}  // namespace tav::cli
