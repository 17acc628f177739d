// The run's stage on the terminal: its caption and status line as they
// change while it is shown, its progress as a gauge, and while it only asks
// the user to wait (or the gauge creeps through the erase), the seconds that
// pass; during the transfer, the time it takes and its rate. Like a window's
// repaint, printing waits for the next dispatch of the event loop, so that a
// step that shows the stage and then sets its texts prints only what it set;
// hiding is followed at once, after what was still pending.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/rate_meter.h"
#include "app/cli/reporter.h"
#include "os/event_loop.h"
#include "procedure/run_view.h"

namespace tav::cli {

class StagePrinter {
 public:
  StagePrinter(EventLoop& loop, Reporter& reporter);
  StagePrinter(const StagePrinter&) = delete;
  StagePrinter& operator=(const StagePrinter&) = delete;
  ~StagePrinter();

  // The image the run sends and the line's speed, for the transfer's
  // estimate and rate.
  void Transfers(std::int64_t payload, int baud);

  // What the run tells of its stage.
  void Show(bool shown);
  void Begin(const RunStage& stage);
  void Count(bool counted);
  void Progress(const RunProgress& progress);

  bool Shown() const { return now_.shown; }
  // The stage has been shown at least once.
  bool EverShown() const { return ever_shown_; }
  const RunStage& Stage() const { return stage_; }

  static constexpr int kTickMs = 1000;

 private:
  // What a status dialog would show now.
  struct Screen {
    bool shown = false;
    bool wait = false;   // the line asking the user to wait
    bool gauge = true;   // the gauge, in its place
    int percent = 0;
  };
  void Changed();
  // Reports what differs from what was reported last; `as_shown`: as if
  // the stage were still shown.
  void Sync(bool as_shown);
  void Tick();
  int ElapsedSeconds() const;
  ProgressView ProgressNow();
  // The transfer's rate while it runs (nothing otherwise).
  std::optional<TransferRate> Rate();

  EventLoop& loop_;
  Reporter& reporter_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  TTimer ticker_;
  RunStage stage_;
  Screen now_;
  std::int64_t sent_ = 0;  // payload bytes sent, as last told
  std::int64_t payload_ = 0;
  int baud_ = 115200;
  RateMeter rate_;
  bool rate_started_ = false;  // the meter follows the transfer under way
  bool sync_posted_ = false;
  bool ever_shown_ = false;
  // As last reported.
  bool shown_ = false;
  std::string caption_;
  std::string message_;
  bool wait_ = false;
  bool gauge_ = false;
  int progress_ = -1;
  Micros stage_began_{0};  // the caption, message, wait line or gauge last changed
};

}  // namespace tav::cli
