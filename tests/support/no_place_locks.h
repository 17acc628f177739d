// Port holds on a system that gives them no place (no runtime folder of
// the user's own): every hold fails with the reason, as the system's would.
#pragma once

#include <memory>
#include <string>

#include "os/port_lock.h"
#include "os/serial.h"

namespace tav::test {

inline constexpr const char* kNoPlaceReason = "/tmp/runtime-x: 他のユーザーのフォルダです";

struct NoPlaceLocks : PortLocks {
  std::unique_ptr<PortHold> Hold(const std::string& port) override {
    throw PortError(PortErrorKind::NoHold, port + ": " + kNoPlaceReason);
  }
  std::unique_ptr<PortHold> HoldDevice(const std::string&, const std::string& label) override { return Hold(label); }
};

}  // namespace tav::test
