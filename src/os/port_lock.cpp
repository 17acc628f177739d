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

std::unique_ptr<PortHold> InProcessPortLocks::Take(const std::string& name, const std::string& label) {
  if (held_.count(name) != 0) throw PortError(PortErrorKind::Busy, label + ": " + kTextPortHeldByRun);
  return std::make_unique<Entry>(held_, name);
}

std::unique_ptr<PortHold> InProcessPortLocks::Hold(const std::string& port) { return Take(port, port); }

std::unique_ptr<PortHold> InProcessPortLocks::HoldDevice(const std::string& key, const std::string& label) {
  return Take(kDevicePrefix + key, label);
}

}  // namespace tav
