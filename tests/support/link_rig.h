// The whole program on virtual time, like Rig, with a probe between the port
// component and the simulated line: it counts the calls the program makes
// and can make them fail, as a failing or vanishing device does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "forms/application.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "shell/program.h"
#include "support/script_peer.h"
#include "support/test_ui.h"

namespace tav::test {

// Thrown by the probe when a wait polls the port far more often than any
// sleeping wait could: the wait spins. Not a runtime_error, so nothing in
// the program mistakes it for a port failure.
class SpinDetected : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ProbeDevice : public SerialDevice {
 public:
  explicit ProbeDevice(SerialDevice& inner) : inner_(inner) {}

  // Every call but IsOpen throws PortError (open included, once set).
  bool fail_all = false;
  // The next this many reads report failure (-1) and take nothing.
  int failing_reads = 0;
  // Polls allowed before SpinDetected.
  long poll_limit = 100000;

  long calls = 0;        // every call but IsOpen
  long polls = 0;        // InputCount calls
  int closes = 0;        // Close calls, failed ones included
  int purges = 0;        // Purge calls, failed ones included

  void Open(const std::string& port, int baud) override {
    Touch();
    inner_.Open(port, baud);
  }
  void Close() override {
    ++closes;
    Touch();
    inner_.Close();
  }
  bool IsOpen() const override { return inner_.IsOpen(); }
  void Purge(bool input, bool output) override {
    ++purges;
    Touch();
    inner_.Purge(input, output);
  }
  int Write(const std::uint8_t* data, int count, Micros timeout) override {
    Touch();
    return inner_.Write(data, count, timeout);
  }
  int Read(std::uint8_t* data, int count) override {
    Touch();
    if (failing_reads > 0) {
      --failing_reads;
      return -1;
    }
    return inner_.Read(data, count);
  }
  int InputCount() override {
    if (++polls > poll_limit) throw SpinDetected("the wait polls the port without sleeping");
    Touch();
    return inner_.InputCount();
  }
  int OutputCount() override {
    Touch();
    return inner_.OutputCount();
  }
  unsigned Signals() override {
    Touch();
    return inner_.Signals();
  }

 private:
  void Touch() {
    ++calls;
    if (fail_all) throw PortError("probe: the port layer failed");
  }
  SerialDevice& inner_;
};

struct LinkRig {
  VirtualLoop loop;
  SimSerialDevice line{loop};
  ScriptPeer peer{line};
  ProbeDevice probe{line};
  TComPort port{probe};
  TestUi ui{loop};
  Application app{loop, ui};
  std::unique_ptr<Windows> windows;

  // Creates the windows; the start-up question is answered and forgotten.
  LinkRig() {
    windows = std::make_unique<Windows>(app, port);
    ui.boxes.clear();
  }

  TMain_Form& main() { return windows->Main(); }
  TStatusDlg& status() { return windows->Status(); }
  double NowMs() const { return static_cast<double>(loop.Now().count()) / 1000.0; }
};

}  // namespace tav::test
