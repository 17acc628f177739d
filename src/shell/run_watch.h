// Whether an update run is under way and whether the user may stop it now,
// for what the system around a face must be told: the PC must not sleep
// while a run goes on, and a log-off or shutdown must ask first while
// nothing but the run's own end may end it.
#pragma once

#include <functional>
#include <vector>

#include "procedure/texts.h"

namespace tav {

class Control;
class Windows;

// The reason the system shows for a log-off, shutdown or sleep held back.
inline constexpr const char* kRunUnderWayReason = texts::kRunUnderWayReason;

class RunWatch {
 public:
  // `changed` hears every change of the windows these are read from (the
  // main window, the status dialog and its abort button).
  RunWatch(Windows& windows, std::function<void()> changed);
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  // The main window is disabled: the Start button's run (or a settings
  // restore) goes on until its end enables it again.
  bool UnderWay() const;
  // Under way, and the status dialog's abort cannot be pressed: not on
  // screen (identification, update mode), or disabled (after the load).
  bool AbortRefused() const;

 private:
  Windows& windows_;
  std::function<void()> changed_;
  std::vector<std::pair<Control*, int>> subscriptions_;
};

}  // namespace tav
