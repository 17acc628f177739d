// Who is on a port: the commands an update starts with (the set-up line,
// the identification, the version), nothing that changes a setting the TA
// keeps. The port is held as a run holds it while it is asked.
#pragma once

#include <optional>
#include <string>

#include "os/event_loop.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "procedure/run_view.h"

namespace tav {

struct PortScan {
  enum class Outcome {
    Identified,  // a TA answered all three: `ta`
    Busy,        // another run of ours holds the port
    PortFailed,  // the port could not be opened: `error`
    Silent,      // nothing answered within the commands' limits
    NotTa,       // something answered, but not as a TA does
  };
  std::string port;
  Outcome outcome = Outcome::Silent;
  TaFacts ta;
  std::optional<PortError> error;
};

// Asks the TA on `port` at `baud`, one command after another on `loop`,
// each within its own limit; the port is closed again and let go before
// this returns.
PortScan ScanPort(EventLoop& loop, SerialDevice& device, PortLocks* locks, const std::string& port, BaudRate baud);

}  // namespace tav
