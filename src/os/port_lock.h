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

#include "os/texts.h"

namespace tav {

// The detail of a refusal: the port is held by another run of ours.

// Held until destroyed.
class PortHold {
 public:
  virtual ~PortHold() = default;
};

class PortLocks {
 public:
  virtual ~PortLocks() = default;
  // Holds the port that `port` names ("COM1".."COM9" or a device path, as
  // a SerialDevice opens it). Throws PortError: Busy when another run
  // holds it; NoHold when the system gives no place for the hold (the run
  // must not go on then: a second run could take the TA while it
  // restarts).
  virtual std::unique_ptr<PortHold> Hold(const std::string& port) = 0;
  // Holds a device wherever its node is, by `key` (PortIdentity::HoldKey):
  // a TA that comes back under another name is still the held one. Throws
  // as Hold does, its detail beginning with `label` (the port as named).
  virtual std::unique_ptr<PortHold> HoldDevice(const std::string& key, const std::string& label) = 0;
};

// The holds of this system, shared with our other programs.
PortLocks& SystemPortLocks();

// Holds among the runs of one process only (simulated ports, tests).
class InProcessPortLocks : public PortLocks {
 public:
  std::unique_ptr<PortHold> Hold(const std::string& port) override;
  std::unique_ptr<PortHold> HoldDevice(const std::string& key, const std::string& label) override;
  bool Held(const std::string& port) const { return held_.count(port) != 0; }
  bool DeviceHeld(const std::string& key) const { return held_.count(kDevicePrefix + key) != 0; }

 private:
  static constexpr const char* kDevicePrefix = "device:";
  class Entry;
  std::unique_ptr<PortHold> Take(const std::string& name, const std::string& label);
  std::map<std::string, int> held_;
};

}  // namespace tav
