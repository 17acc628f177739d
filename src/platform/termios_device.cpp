/*
 * Open throws PortError with the port's name for any port; the other device calls move no bytes
 * and report zero, and ResolvePortDevice returns the name unchanged.
 */
#include "platform/termios_device.h"

namespace tav {

std::string ResolvePortDevice(const std::string& port) { return port; }
TermiosDevice::~TermiosDevice() { Close(); }
void TermiosDevice::Open(const std::string& port, int) { throw PortError("not yet: " + port); }
void TermiosDevice::Close() {}
void TermiosDevice::Purge(bool, bool) {}
int TermiosDevice::Write(const std::uint8_t*, int, Micros) { return 0; }
int TermiosDevice::Read(std::uint8_t*, int) { return 0; }
int TermiosDevice::InputCount() { return 0; }
int TermiosDevice::OutputCount() { return 0; }
unsigned TermiosDevice::Signals() { return 0; }
void TermiosDevice::Drain() {}

}  // namespace tav
