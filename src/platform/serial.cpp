/*
 * Puts an open check before the device's transfers, purges and queries: on a closed port they
 * throw PortError, while a repeated Open or Close just returns.
 */
#include "platform/serial.h"

namespace tav {

void TComPort::RequireOpen() const {
  if (!device_.IsOpen()) throw PortError("ポートが開いていません");
}

void TComPort::Open() {
  if (device_.IsOpen()) return;
  device_.Open(Port, static_cast<int>(Baud));
}

void TComPort::Close() {
  if (!device_.IsOpen()) return;
  device_.Close();
}

void TComPort::ClearBuffer(bool input, bool output) {
  RequireOpen();
  device_.Purge(input, output);
}

int TComPort::Write(const void* buffer, int count) {
  RequireOpen();
  // Checked after RequireOpen, so even an empty write throws on a closed port.
  if (count <= 0) return 0;
  // 10 bytes get 2000 ms; 100LL keeps the product from overflowing int.
  return device_.Write(static_cast<const std::uint8_t*>(buffer), count, Ms(1000 + 100LL * count));
}

int TComPort::Read(void* buffer, int count) {
  RequireOpen();
  if (count <= 0) return 0;
  return device_.Read(static_cast<std::uint8_t*>(buffer), count);
}

int TComPort::InputCount() {
  RequireOpen();
  return device_.InputCount();
}

int TComPort::OutputCount() {
  RequireOpen();
  return device_.OutputCount();
}

unsigned TComPort::Signals() {
  RequireOpen();
  return device_.Signals();
}

}  // namespace tav
