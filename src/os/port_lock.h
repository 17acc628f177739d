// A run's hold on its port. The port is closed while the TA restarts (after
// the restart request and after the load), and an exclusive open only
// keeps others out while it is open: without a hold of its own, another
// run of ours could open the port in that gap and erase or re-flash a TA
// that is half way through an update. So a run holds its port from its
// start to its end, closed or open, and a second run on a held port is
// refused at once.
//
// The system's holds (SystemPortLocks) are seen by every program of ours:
// on POSIX an advisory lock (flock) on a file named after the device in
// the user's runtime folder, on Windows a named mutex per port. Both go
// with the process, so a crashed run holds nothing.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace tav {

// The detail of a refusal: the port is held by another run of ours.
inline constexpr const char* kTextPortHeldByRun = "ta-verup の別の実行が使用中です";

// Held until destroyed.
class PortHold {
 public:
  virtual ~PortHold() = default;
};

class PortLocks {
 public:
  virtual ~PortLocks() = default;
  // Holds the port that `port` names ("COM1".."COM9" or a device path, as
  // a SerialDevice opens it). Throws PortError (Busy) when another run
  // holds it. Where the system gives no place for a hold, none is taken
  // and the port is opened as before (its exclusive open still guards it
  // while open).
  virtual std::unique_ptr<PortHold> Hold(const std::string& port) = 0;
};

// The holds of this system, shared with our other programs.
PortLocks& SystemPortLocks();

// Holds among the runs of one process only (simulated ports, tests).
class InProcessPortLocks : public PortLocks {
 public:
  std::unique_ptr<PortHold> Hold(const std::string& port) override;
  bool Held(const std::string& port) const { return held_.count(port) != 0; }

 private:
  class Entry;
  std::map<std::string, int> held_;
};

}  // namespace tav
