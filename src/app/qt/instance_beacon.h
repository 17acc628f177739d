// The local socket of the running desktop program: a second copy connects,
// asks for the main window to come to the front, and ends.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace tav {

class InstanceBeacon {
 public:
  InstanceBeacon();
  ~InstanceBeacon();

  // Listens at `path` (user-only); a stale socket of a crashed copy is
  // replaced, which is safe because the caller holds the instance lock.
  bool Listen(const QString& path, std::function<void()> on_raise);
  int Requests() const { return requests_; }

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> on_raise_;
  int requests_ = 0;
};

// The second copy's side: asks the running copy at `path` to raise its
// window. False when nobody listens there (yet).
bool AskRunningCopyToRaise(const QString& path, int timeout_ms = 1000);

}  // namespace tav
