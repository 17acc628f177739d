#include "os/platform.h"

#include "os/posix/poll_loop.h"
#include "os/posix/termios_device.h"

namespace tav {

std::unique_ptr<EventLoop> MakeEventLoop() { return std::make_unique<PollLoop>(); }

std::unique_ptr<SerialDevice> MakeSerialDevice(EventLoop& loop) { return std::make_unique<TermiosDevice>(loop); }

}  // namespace tav
