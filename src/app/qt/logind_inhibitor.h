// While an update runs on Linux, logind is asked through D-Bus to hold
// sleep and shutdown back ("sleep:shutdown", mode "block"); its answer is a
// file descriptor whose closing lets them go again. The question is never
// waited for: where the system bus or logind does not answer, nothing is
// held and the run goes on as it would without.
#pragma once

#include <QDBusConnection>

class QDBusPendingCallWatcher;

namespace tav {

class LogindInhibitor {
 public:
  explicit LogindInhibitor(const QDBusConnection& bus);
  ~LogindInhibitor();
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

  // Another bus from the next question on (a test's).
  void UseBus(const QDBusConnection& bus);
  // Held while a run is under way; telling the same twice asks nothing more.
  void SetHeld(bool held);
  // logind's descriptor is held.
  bool Held() const { return fd_ >= 0; }
  // A question is under way.
  bool Asking() const { return pending_ != nullptr; }

 private:
  void Answered(QDBusPendingCallWatcher* watcher);

  QDBusConnection bus_;
  bool wanted_ = false;
  int fd_ = -1;
  QDBusPendingCallWatcher* pending_ = nullptr;
};

}  // namespace tav
