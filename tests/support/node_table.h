// Device nodes as a system numbers its USB serial devices, on virtual time:
// each node name leads to a simulated device (with where it hangs and its
// serial number), and a test re-enumerates them at will, as a rack of TAs
// restarting at once does. The table is the serial device a port opens
// through (the node's device is opened) and, through Directory, the port
// list a run looks its TA up in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "os/port_identity.h"
#include "os/serial.h"
#include "sim/sim_serial.h"

namespace tav::test {

// Two node names, as the programs take port names on this system.
#ifdef _WIN32
inline const std::string kNode0 = "\\\\.\\COM20";
inline const std::string kNode1 = "\\\\.\\COM21";
#else
inline const std::string kNode0 = "/dev/ttyUSB0";
inline const std::string kNode1 = "/dev/ttyUSB1";
#endif

class NodeTable : public SerialDevice {
 public:
  // `node` leads to `device`, which hangs at `location` (empty: a port with
  // no identity) and tells `serial` and its USB product number.
  void Plug(const std::string& node, SimSerialDevice& device, const std::string& location, const std::string& serial,
            const std::string& product = "6001") {
    nodes_[node] = Entry{&device, location, serial, product};
  }
  void Unplug(const std::string& node) { nodes_.erase(node); }

  // The ports present: nodes whose device is there.
  std::vector<PortInfo> List() const {
    std::vector<PortInfo> ports;
    for (const auto& [node, e] : nodes_) {
      if (!e.device->Present()) continue;
      PortInfo p{node, node, "", "simulated", "0403", e.product, e.serial};
      p.location = e.location;
      ports.push_back(p);
    }
    return ports;
  }
  ListedPortDirectory Directory() {
    return ListedPortDirectory([this] { return List(); },
                               [](const std::string& port, const std::string& device) { return port == device; });
  }

  // The device opened last (null: none yet).
  SimSerialDevice* Opened() const { return opened_; }
  std::vector<std::string> OpenedNodes() const { return opened_nodes_; }

  // ---- SerialDevice: the node's device
  void Open(const std::string& port, int baud) override {
    const auto e = nodes_.find(port);
    if (e == nodes_.end()) throw PortError(PortErrorKind::NotFound, port + ": no such node");
    e->second.device->Open(port, baud);
    opened_ = e->second.device;
    opened_nodes_.push_back(port);
  }
  void Close() override {
    if (opened_) opened_->Close();
  }
  bool IsOpen() const override { return opened_ && opened_->IsOpen(); }
  void Purge(bool input, bool output) override { Dev().Purge(input, output); }
  int Write(const std::uint8_t* data, int count, Micros timeout) override { return Dev().Write(data, count, timeout); }
  int Read(std::uint8_t* data, int count) override { return Dev().Read(data, count); }
  int InputCount() override { return Dev().InputCount(); }
  int OutputCount() override { return Dev().OutputCount(); }
  unsigned Signals() override { return Dev().Signals(); }
  void Note(const std::string& what) override { notes_.push_back(what); }
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  struct Entry {
    SimSerialDevice* device;
    std::string location, serial, product;
  };
  SimSerialDevice& Dev() {
    if (!opened_ || !opened_->IsOpen()) throw PortError(PortErrorKind::NotOpen, "no node open");
    return *opened_;
  }
  std::map<std::string, Entry> nodes_;
  SimSerialDevice* opened_ = nullptr;
  std::vector<std::string> opened_nodes_;
  std::vector<std::string> notes_;
};

}  // namespace tav::test
