#include "os/serial.h"

namespace tav {

const char* PortErrorText(PortErrorKind kind) {
  switch (kind) {
    case PortErrorKind::NotFound: return "デバイスが見つかりません";
    case PortErrorKind::Busy: return "ポートは使用中です";
    case PortErrorKind::AccessDenied: return "ポートへのアクセスが拒否されました";
    case PortErrorKind::NotSerial: return "シリアルポートではありません";
    case PortErrorKind::SettingsRefused: return "ポートが通信設定を受け付けません";
    case PortErrorKind::Gone: return "デバイスとの接続が切れました";
    case PortErrorKind::NotOpen: return "ポートが開いていません";
    case PortErrorKind::Failed: break;
  }
  return "ポートの入出力に失敗しました";
}

PortError::PortError(PortErrorKind kind, std::string detail)
    : std::runtime_error(PortErrorText(kind)), kind_(kind), detail_(std::move(detail)) {}

PortError::PortError(const std::string& text) : std::runtime_error(text), kind_(PortErrorKind::Failed) {}

void TComPort::RequireOpen() {
  if (!device_.IsOpen()) {
    last_error_ = PortError(PortErrorKind::NotOpen, Port);
    throw *last_error_;
  }
}

void TComPort::Hold() {
  Release();
  if (!locks_) return;
  Noted([&] { held_ = locks_->Hold(Port); });
  // A system without a place for holds gives none; the run goes on.
  if (!held_) held_ = std::make_unique<PortHold>();
}

void TComPort::Release() { held_.reset(); }

void TComPort::Open() {
  if (device_.IsOpen()) return;
  Noted([&] { device_.Open(Port, static_cast<int>(Baud)); });
  last_error_.reset();
}

void TComPort::Close() {
  if (!device_.IsOpen()) return;
  Noted([&] { device_.Close(); });
}

void TComPort::ClearBuffer(bool input, bool output) {
  RequireOpen();
  Noted([&] { device_.Purge(input, output); });
}

int TComPort::Write(const void* buffer, int count) {
  RequireOpen();
  if (count <= 0) return 0;
  return Noted([&] { return device_.Write(static_cast<const std::uint8_t*>(buffer), count, Ms(1000 + 100LL * count)); });
}

int TComPort::Read(void* buffer, int count) {
  RequireOpen();
  if (count <= 0) return 0;
  return Noted([&] { return device_.Read(static_cast<std::uint8_t*>(buffer), count); });
}

int TComPort::InputCount() {
  RequireOpen();
  return Noted([&] { return device_.InputCount(); });
}

int TComPort::OutputCount() {
  RequireOpen();
  return Noted([&] { return device_.OutputCount(); });
}

unsigned TComPort::Signals() {
  RequireOpen();
  return Noted([&] { return device_.Signals(); });
}

}  // namespace tav
