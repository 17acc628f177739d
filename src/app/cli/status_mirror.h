// The status dialog on the terminal: its caption and status line are
// printed as they change while it is shown, the gauge as progress. Like a
// window's repaint, printing waits for the next dispatch of the event loop,
// so that a step that shows the dialog and then sets its texts prints only
// what it set; hiding is followed at once, after what was still pending.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/console.h"
#include "platform/event_loop.h"
#include "shell/status.h"

namespace tav::cli {

class StatusMirror {
 public:
  StatusMirror(EventLoop& loop, TStatusDlg& dlg, Console& console);
  StatusMirror(const StatusMirror&) = delete;
  StatusMirror& operator=(const StatusMirror&) = delete;
  ~StatusMirror();

  // What the face adds: a line below a status line (the transfer's
  // estimate) and a note to the progress (the time left); empty: nothing.
  std::function<std::string(const std::string& status)> status_note;
  std::function<std::string()> progress_note;

  // The dialog has been shown at least once since Reset.
  bool EverShown() const { return ever_shown_; }
  void Reset() { ever_shown_ = false; }

 private:
  void Changed();
  // Prints what differs from what was printed last; `as_shown`: as if the
  // dialog were still visible.
  void Sync(bool as_shown);

  EventLoop& loop_;
  TStatusDlg& dlg_;
  Console& console_;
  std::vector<std::pair<Control*, int>> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool sync_posted_ = false;
  bool shown_ = false;
  bool ever_shown_ = false;
  std::string caption_;  // as last printed
  std::string status_;
  bool wait_line_ = false;
  bool gauge_ = false;
  int progress_ = -1;
};

}  // namespace tav::cli
