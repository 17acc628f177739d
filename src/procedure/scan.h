// Who is on a port: the commands an update starts with (the set-up line,
// the identification, the version), nothing that changes a setting the TA
// keeps. The port is held as a run holds it while it is asked.
#pragma once

#include <optional>
#include <string>

#include "os/event_loop.h"
#include "os/port_identity.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "procedure/run_view.h"

namespace tav {

class TaLink;

struct PortScan {
  enum class Outcome {
    Identified,  // a TA answered all three: `ta`
    Busy,        // another run of ours holds the port
    PortFailed,  // the port could not be held or opened, or failed or vanished while asked: `error`
    Silent,      // nothing answered within the commands' limits
    NotTa,       // something answered, but not as a TA does
    Stopped,     // the scan was stopped while this port was asked
  };
  std::string port;
  Outcome outcome = Outcome::Silent;
  TaFacts ta;
  std::optional<PortError> error;
};

// Asks ports one after another on `loop` at `baud`, each command within its
// own limit, the exchange as a whole too (a port that babbles is given up
// as one that stays silent is); each port is closed again and let go
// before Scan returns.
class PortScanner {
 public:
  PortScanner(EventLoop& loop, SerialDevice& device, PortLocks* locks, PortDirectory* ports, BaudRate baud)
      : loop_(loop), device_(device), locks_(locks), ports_(ports), baud_(baud) {}

  PortScan Scan(const std::string& port);
  // Ends the scan at once (from a handler that runs while a port is asked):
  // the port in hand is closed and let go, its Scan returns Stopped, and
  // so does every later one.
  void Stop();
  bool Stopped() const { return stopped_; }

 private:
  EventLoop& loop_;
  SerialDevice& device_;
  PortLocks* locks_;
  PortDirectory* ports_;
  BaudRate baud_;
  TaLink* in_hand_ = nullptr;
  bool stopped_ = false;
};

// One port, as a scanner of its own asks it.
PortScan ScanPort(EventLoop& loop, SerialDevice& device, PortLocks* locks, const std::string& port, BaudRate baud,
                  PortDirectory* ports = nullptr);

}  // namespace tav
