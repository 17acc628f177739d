// An update run on virtual time with a probe between the port component and
// the simulated line: it counts the calls the run makes and can make them
// fail, as a failing or vanishing device does. The run alone, told to a
// recording view (LinkRig), or the whole program with its windows
// (LinkFormsRig).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "forms/application.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "procedure/update_run.h"
#include "shell/program.h"
#include "support/recording_view.h"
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

// The simulated line with its scripted peer, the probe and the port on it.
struct ProbedLine {
  VirtualLoop loop;
  SimSerialDevice line{loop};
  ScriptPeer peer{line};
  ProbeDevice probe{line};
  TComPort port{probe};

  double NowMs() const { return static_cast<double>(loop.Now().count()) / 1000.0; }
};

// The run on the probed line, told to a recording view.
struct LinkRig : ProbedLine {
  RecordingView view{loop};
  UpdateRun run{loop, port, view};
};

// The whole program on the probed line: the windows show the run.
struct LinkFormsRig : ProbedLine {
  TestUi ui{loop};
  Application app{loop, ui};
  std::unique_ptr<FormSet> windows;

  // Creates the windows; the start-up question is answered and forgotten.
  LinkFormsRig() {
    windows = std::make_unique<FormSet>(app, port);
    ui.boxes.clear();
  }

  TMain_Form& main() { return windows->Main(); }
  TStatusDlg& status() { return windows->Status(); }
};

}  // namespace tav::test
