#include "app/cli/stage_printer.h"

#include <algorithm>

#include "app/cli/image_info.h"
#include "app/cli/texts.h"
#include "procedure/texts.h"

namespace tav::cli {

StagePrinter::StagePrinter(EventLoop& loop, Reporter& reporter)
    : loop_(loop), reporter_(reporter), ticker_(loop, kTickMs, false) {
  ticker_.SetOnTimer([this] { Tick(); });
}

StagePrinter::~StagePrinter() { *alive_ = false; }

void StagePrinter::Transfers(std::int64_t payload, int baud) {
  payload_ = payload;
  baud_ = baud;
}

void StagePrinter::Show(bool shown) {
  if (shown == now_.shown) return;
  now_.shown = shown;
  Changed();
}

void StagePrinter::Begin(const RunStage& stage) {
  const bool changed = stage.caption != stage_.caption || stage.message != stage_.message;
  stage_ = stage;
  if (changed) Changed();
}

void StagePrinter::Count(bool counted) {
  if (now_.gauge == counted && now_.wait == !counted) return;
  now_.gauge = counted;
  now_.wait = !counted;
  Changed();
}

void StagePrinter::Progress(const RunProgress& progress) {
  sent_ = progress.sent;
  const int percent = static_cast<int>(std::clamp<long long>(progress.percent, 0, 100));
  if (percent == now_.percent) return;
  now_.percent = percent;
  Changed();
}

void StagePrinter::Changed() {
  if (now_.shown) ever_shown_ = true;
  if (!now_.shown) {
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

int StagePrinter::ElapsedSeconds() const {
  return static_cast<int>((loop_.Now() - stage_began_).count() / 1'000'000);
}

std::optional<TransferRate> StagePrinter::Rate() {
  if (stage_.phase != Phase::Transfer) {
    rate_started_ = false;
    return std::nullopt;
  }
  // From the progress over the last seconds, the line's speed until enough
  // is measured.
  if (!rate_started_) {
    rate_.Start(payload_, baud_);
    rate_started_ = true;
  }
  rate_.Sample(loop_.Now(), sent_);
  return rate_.Rate();
}

ProgressView StagePrinter::ProgressNow() {
  ProgressView p;
  p.percent = progress_;
  p.rate = Rate();
  // The erase has a gauge, but its seconds say more.
  if (!p.rate && stage_.phase == Phase::Erase) p.elapsed_seconds = ElapsedSeconds();
  return p;
}

// Compares what the stage shows with what was reported last and reports
// the difference; whatever changed, the report follows the stage.
void StagePrinter::Sync(bool as_shown) {
  const bool visible = as_shown || now_.shown;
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
  if (stage_.caption != caption_) changes |= kStatusCaption;
  if (stage_.message != message_) changes |= kStatusMessage;
  if (now_.wait != wait_) changes |= kStatusWait;
  if (now_.gauge != gauge_) changes |= kStatusGauge;
  caption_ = stage_.caption;
  message_ = stage_.message;
  wait_ = now_.wait;
  gauge_ = now_.gauge;
  if (changes) {
    stage_began_ = loop_.Now();
    // A tick a second from the stage's start.
    ticker_.SetEnabled(false);
    ticker_.SetEnabled(true);
    StatusView v;
    v.caption = caption_;
    v.message = message_;
    // How long the transfer takes, as it begins (an image of a gigabyte
    // takes a day at 115200 bit/s).
    if (stage_.phase == Phase::Transfer && (changes & (kStatusShown | kStatusMessage)))
      v.message_note = Format(kTransferTimeNote, {{"estimate", TransferEstimate(payload_, baud_)}});
    v.wait_shown = wait_;
    v.wait_line = texts::kPleaseWait;
    v.gauge_shown = gauge_;
    v.percent = now_.percent;
    reporter_.StatusChanged(v, changes);
    if (gauge_) progress_ = -1;  // the gauge is drawn anew below the texts
  }
  if (!gauge_) return;
  if (now_.percent != progress_) {
    progress_ = now_.percent;
    reporter_.Progress(ProgressNow());
  }
}

void StagePrinter::Tick() {
  if (!shown_) return;
  if (wait_)
    reporter_.WaitElapsed(ElapsedSeconds());
  else if (gauge_ && progress_ >= 0) {
    const ProgressView p = ProgressNow();
    if (p.rate || p.elapsed_seconds) reporter_.Progress(p);
  }
}

}  // namespace tav::cli
