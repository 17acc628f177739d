// The desktop program: the Qt event loop, the real port, the windows that
// mirror the three forms, and the single-instance guard around them.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/qt/instance_beacon.h"
#include "app/qt/logind_inhibitor.h"
#include "forms/application.h"
#include "app/qt/qt_loop.h"
#include "app/qt/forms/qt_ui.h"
#include "os/port_list.h"
#include "os/serial.h"
#include "record/trace_device.h"
#include "shell/program.h"
#include "shell/run_watch.h"

namespace tav {

// Style, palette and the application font (message boxes, the file
// dialog); no scaling for the screen's DPI, which must be set before the
// QApplication exists (see DisableDpiScaling).
void DisableDpiScaling();
void SetUpDesktopLook();

class Desktop {
 public:
  using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(EventLoop&)>;
  // The ports present, read when the window opens (its rows after COM9).
  using PortLister = std::function<std::vector<PortInfo>()>;

  // Needs the QApplication. Without a factory the port is the system's serial
  // device, and a run holds it (against the terminal program's runs too)
  // from Start to its end, and the port box offers the system's ports
  // after COM9 (`ports` overrides where they come from).
  explicit Desktop(const DeviceFactory& make_device = {}, PortLister ports = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The program start once the instance lock is held: the title, the three
  // windows in order (the start-up question is asked now), their real
  // windows, the socket for a second copy (when a path is given) and the
  // main window shown, unless the start-up question ended the program.
  void Start(const std::string& first_arg, const QString& socket_path);
  // The message loop, until the program is asked to end.
  int Run();

  QtLoop& Loop() { return loop_; }
  QtUi& Ui() { return ui_; }
  Application& App() { return app_; }
  SerialDevice& Device() { return *device_; }
  TComPort& Port() { return port_; }
  Windows& Forms() { return *windows_; }
  bool Started() const { return windows_ != nullptr; }
  FormWindow& WindowOf(const TForm& form) { return *ui_.WindowOf(form); }
  InstanceBeacon& Beacon() { return beacon_; }
  // Sleep and shutdown held back while a run is under way.
  LogindInhibitor& Inhibitor() { return inhibitor_; }

 private:
  QtLoop loop_;
  std::unique_ptr<SerialDevice> device_;
  TracingDevice tracer_;  // every byte to the run's record
  TComPort port_;
  PortLister ports_;
  QtUi ui_;
  Application app_;
  std::unique_ptr<Windows> windows_;
  InstanceBeacon beacon_;
  LogindInhibitor inhibitor_;
  std::unique_ptr<RunWatch> run_watch_;  // goes before the windows it watches
};

// The whole program: lock first, then a second copy only knocks and ends.
int DesktopMain(int argc, char** argv);

}  // namespace tav
