// The whole program on virtual time: loop, simulated port, scripted face,
// application and the three windows.
#pragma once

#include <memory>
#include <string>

#include "forms/application.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "shell/program.h"
#include "support/test_ui.h"

namespace tav::test {

struct Rig {
  VirtualLoop loop;
  SimSerialDevice device{loop};
  // The port's holds among the runs of this rig (a second run is refused
  // while the first holds its port).
  InProcessPortLocks locks;
  TComPort port{device, &locks};
  TestUi ui{loop};
  Application app{loop, ui};
  std::unique_ptr<FormSet> windows;

  // Creates the windows (the start-up question is answered from ui's script).
  explicit Rig(const std::string& first_arg = {}) { windows = std::make_unique<FormSet>(app, port, first_arg); }

  TMain_Form& main() { return windows->Main(); }
  TStatusDlg& status() { return windows->Status(); }
  TVerCheckDlg& ver() { return windows->VerCheck(); }
};

}  // namespace tav::test
