#include "app/cli/status_mirror.h"

#include <algorithm>

namespace tav::cli {

StatusMirror::StatusMirror(EventLoop& loop, TStatusDlg& dlg, Reporter& reporter)
    : loop_(loop), dlg_(dlg), reporter_(reporter), ticker_(loop, kTickMs, false) {
  ticker_.SetOnTimer([this] { Tick(); });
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
    // What the step set just before hiding is reported first: a final 100 %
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

int StatusMirror::ElapsedSeconds() const {
  return static_cast<int>((loop_.Now() - stage_began_).count() / 1'000'000);
}

ProgressView StatusMirror::ProgressNow() const {
  ProgressView p;
  p.percent = progress_;
  if (transfer_rate) p.rate = transfer_rate();
  if (!p.rate && gauge_is_a_wait && gauge_is_a_wait()) p.elapsed_seconds = ElapsedSeconds();
  return p;
}

// Compares what the dialog shows with what was reported last and reports
// the difference; whatever changed, the report follows the dialog.
void StatusMirror::Sync(bool as_shown) {
  const bool visible = as_shown || dlg_.Visible();
  if (!visible) {
    if (shown_) {
      reporter_.StatusHidden();
      shown_ = false;
      gauge_ = false;
      ticker_.SetEnabled(false);
    }
    return;
  }
  unsigned changes = 0;
  if (!shown_) changes |= kStatusShown;
  shown_ = true;
  if (dlg_.Caption() != caption_) changes |= kStatusCaption;
  if (dlg_.StatusText() != status_) changes |= kStatusMessage;
  if (dlg_.WaitLineShown() != wait_line_) changes |= kStatusWait;
  if (dlg_.GaugeShown() != gauge_) changes |= kStatusGauge;
  caption_ = dlg_.Caption();
  status_ = dlg_.StatusText();
  wait_line_ = dlg_.WaitLineShown();
  gauge_ = dlg_.GaugeShown();
  if (changes) {
    stage_began_ = loop_.Now();
    // A tick a second from the stage's start.
    ticker_.SetEnabled(false);
    ticker_.SetEnabled(true);
    StatusView v;
    v.caption = caption_;
    v.message = status_;
    if (status_note && (changes & (kStatusShown | kStatusMessage))) v.message_note = status_note(status_);
    v.wait_shown = wait_line_;
    v.wait_line = dlg_.WaitLine();
    v.gauge_shown = gauge_;
    v.percent = static_cast<int>(std::clamp<long long>(dlg_.Progress(), 0, 100));
    reporter_.StatusChanged(v, changes);
    if (gauge_) progress_ = -1;  // the gauge is drawn anew below the texts
  }
  if (!gauge_) return;
  const int progress = static_cast<int>(std::clamp<long long>(dlg_.Progress(), 0, 100));
  if (progress != progress_) {
    progress_ = progress;
    reporter_.Progress(ProgressNow());
  }
}

void StatusMirror::Tick() {
  if (!shown_) return;
  if (wait_line_)
    reporter_.WaitElapsed(ElapsedSeconds());
  else if (gauge_ && progress_ >= 0) {
    const ProgressView p = ProgressNow();
    if (p.rate || p.elapsed_seconds) reporter_.Progress(p);
  }
}

}  // namespace tav::cli
