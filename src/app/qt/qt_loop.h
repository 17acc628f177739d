// The event loop of the desktop window: Qt's events and our timers on one
// thread. ProcessMessages dispatches pending Qt events, then our posted
// tasks and due timers. WaitMessage sleeps in Qt's dispatcher until a Qt
// event, a watched descriptor, a Wake or the next due timer. Our timers
// also fire inside Qt's own nested loops (message boxes, the file dialog),
// as the procedure expects of modal dialogs.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "os/event_loop.h"
#include "os/posix/wake_pipe.h"

class QSocketNotifier;

namespace tav {

class QtLoop : public EventLoop {
 public:
  // Needs a QCoreApplication (or QApplication) on this thread.
  QtLoop();
  ~QtLoop() override;

  Micros Now() const override;
  void ProcessMessages() override;
  // Thread-safe and async-signal-safe: it only writes to a pipe.
  void Wake() override;

  WatchId WatchFd(int fd, std::function<void()> on_readable) override;
  void SetFdWatched(WatchId id, bool watched) override;
  void UnwatchFd(WatchId id) override;

 protected:
  void SleepUntil(std::optional<Micros> deadline) override;

 private:
  struct Watch {
    WatchId id;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> on_readable;
  };

  // Runs our part of a dispatch from inside Qt's event handling.
  void DispatchOurs();
  // Before Qt's dispatcher blocks: a Qt timer for our next due timer.
  void ArmForNextTimer();
  void Guarded(const std::function<void()>& fn);
  // Notifiers unwatched from inside a callback die once no callback runs.
  void BuryDead();

  QObject context_;  // receiver of our Qt connections
  std::unique_ptr<QObject> work_spotter_;  // only while lateness is counted
  WakePipe wake_;
  std::unique_ptr<QSocketNotifier> wake_notifier_;
  QTimer timer_tick_;   // our next due timer, for every Qt loop
  QTimer sleep_limit_;  // the deadline of one WaitMessage
  std::optional<Micros> armed_for_;
  WatchId next_id_ = 1;
  std::vector<Watch> watches_;
  std::vector<std::unique_ptr<QSocketNotifier>> dead_;
  int in_callback_ = 0;
  bool just_pumped_ = false;  // a sleep has just dispatched Qt's events
  Micros epoch_;
};

}  // namespace tav
