#include "os/port_lock.h"

#include "os/serial.h"

namespace tav {

class InProcessPortLocks::Entry : public PortHold {
 public:
  Entry(std::map<std::string, int>& held, std::string port) : held_(held), port_(std::move(port)) { ++held_[port_]; }
  ~Entry() override {
    if (--held_[port_] == 0) held_.erase(port_);
  }

 private:
  std::map<std::string, int>& held_;
  std::string port_;
};

std::unique_ptr<PortHold> InProcessPortLocks::Hold(const std::string& port) {
  if (Held(port)) throw PortError(PortErrorKind::Busy, port + ": " + kTextPortHeldByRun);
  return std::make_unique<Entry>(held_, port);
}

}  // namespace tav
