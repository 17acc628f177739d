// The event loop and the serial device of the system built for, made here
// so that a program names no back-end; os/posix and os/win32 each make
// their own (the one linked is chosen in os/CMakeLists.txt).
#pragma once

#include <memory>
#include <string>

#include "os/event_loop.h"
#include "os/serial.h"

namespace tav {

// The system's event loop, for a program that has no loop of its own.
std::unique_ptr<EventLoop> MakeEventLoop();

// The system's serial device, whose waits run on `loop`: one that
// MakeEventLoop made, or on POSIX any loop that watches descriptors.
// Port names: "COM1".."COM9" (and "COM10" up on Windows), or a device's own
// name (a path on POSIX, the \\.\ form on Windows); on POSIX COMn maps to
// the device the environment variable TA_VERUP_COMn names, if set.
std::unique_ptr<SerialDevice> MakeSerialDevice(EventLoop& loop);

// The device a port name opens, as the system names it ("COM2":
// "/dev/ttyS1", "\\.\COM2"); throws PortError for a name that opens none.
std::string ResolvePortDevice(const std::string& port);

}  // namespace tav
