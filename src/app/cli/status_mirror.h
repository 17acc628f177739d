// The status dialog on the terminal: its caption and status line are
// reported as they change while it is shown, the gauge as progress, and
// while it only asks the user to wait (or the gauge creeps through the
// erase), the seconds that pass. Like a window's repaint, reporting waits
// for the next dispatch of the event loop, so that a step that shows the
// dialog and then sets its texts reports only what it set; hiding is
// followed at once, after what was still pending.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/reporter.h"
#include "os/event_loop.h"
#include "shell/status.h"

namespace tav::cli {

class StatusMirror {
 public:
  StatusMirror(EventLoop& loop, TStatusDlg& dlg, Reporter& reporter);
  StatusMirror(const StatusMirror&) = delete;
  StatusMirror& operator=(const StatusMirror&) = delete;
  ~StatusMirror();

  // What the face adds: a line below a status line (the transfer's
  // estimate); the transfer's rate while it runs (nothing otherwise);
  // whether the gauge stands for a wait whose seconds are worth telling
  // (the erase).
  std::function<std::string(const std::string& status)> status_note;
  std::function<std::optional<TransferRate>()> transfer_rate;
  std::function<bool()> gauge_is_a_wait;

  // The dialog has been shown at least once since Reset.
  bool EverShown() const { return ever_shown_; }
  void Reset() { ever_shown_ = false; }

  static constexpr int kTickMs = 1000;

 private:
  void Changed();
  // Reports what differs from what was reported last; `as_shown`: as if
  // the dialog were still visible.
  void Sync(bool as_shown);
  void Tick();
  int ElapsedSeconds() const;
  ProgressView ProgressNow() const;

  EventLoop& loop_;
  TStatusDlg& dlg_;
  Reporter& reporter_;
  std::vector<std::pair<Control*, int>> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  TTimer ticker_;
  bool sync_posted_ = false;
  bool shown_ = false;
  bool ever_shown_ = false;
  std::string caption_;  // as last reported
  std::string status_;
  bool wait_line_ = false;
  bool gauge_ = false;
  int progress_ = -1;
  Micros stage_began_{0};  // the caption, message, wait line or gauge last changed
};

}  // namespace tav::cli
