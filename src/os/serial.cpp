/*
 * Guards access to one serial device and keeps a run on the same device across closes and reopens.
 * Hold learns the identity and takes the locks; Open then asks NodeNow where that device is, takes
 * that node's name if the run does not hold it, and opens it. With an identity, Close gives up the
 * name, but the device hold stays until Release. A PortError from a device or lock call passes
 * through Noted into last_error_.
 */
#include "os/serial.h"

#include "os/texts.h"

namespace tav {

const char* PortErrorText(PortErrorKind kind) {
  switch (kind) {
    case PortErrorKind::NotFound: return os_texts::kPortNotFound;
    case PortErrorKind::Busy: return os_texts::kPortBusy;
    case PortErrorKind::AccessDenied: return os_texts::kPortAccessDenied;
    case PortErrorKind::NotSerial: return os_texts::kPortNotSerial;
    case PortErrorKind::SettingsRefused: return os_texts::kPortSettingsRefused;
    case PortErrorKind::Gone: return os_texts::kPortGone;
    case PortErrorKind::NotOpen: return os_texts::kPortNotOpen;
    case PortErrorKind::NoHold: return os_texts::kPortNoHold;
    case PortErrorKind::Failed: break;
  }
  return os_texts::kPortFailed;
}

PortError::PortError(PortErrorKind kind, std::string detail)
    : std::runtime_error(PortErrorText(kind)), kind_(kind), detail_(std::move(detail)) {}

PortError::PortError(const std::string& text) : std::runtime_error(text), kind_(PortErrorKind::Failed) {}

void TComPort::RequireOpen() {
  // Thrown outside Noted, so the error is stored here first for LastError to show it.
  if (!device_.IsOpen()) {
    last_error_ = PortError(PortErrorKind::NotOpen, Port);
    throw *last_error_;
  }
}

void TComPort::Hold() {
  Release();
  if (ports_) identity_ = ports_->IdentityOf(Port);
  if (identity_) {
    where_ = identity_->device;
    device_.Note("port " + Port + ": " + identity_->Text());
  }
  if (!locks_) return;
  try {
    Noted([&] {
      if (identity_) device_hold_ = locks_->HoldDevice(identity_->HoldKey(), Port + " (" + identity_->Text() + ")");
      name_hold_ = locks_->Hold(Port);
    });
  } catch (...) {
    // A name refused after the device hold was taken must not leave that hold behind; last_error_
    // survives the Release.
    Release();
    throw;
  }
  held_ = true;
}

void TComPort::Release() {
  held_ = false;
  name_hold_.reset();
  device_hold_.reset();
  identity_.reset();
  node_.clear();
  where_.clear();
}

std::string TComPort::NodeNow() {
  if (!identity_) return Port;
  if (node_.empty()) node_ = Port;
  // ports_ cannot be null here: Hold sets identity_ only by looking it up there.
  const std::optional<std::string> now = ports_->Find(*identity_);
  if (!now) {
    device_.Note(identity_->Text() + ": not present");
    last_error_ = PortError(PortErrorKind::NotFound, Format(os_texts::kDeviceAbsent, {{"port", Port}, {"device", identity_->Text()}}));
    throw *last_error_;
  }
  if (*now != where_) {
    // Back under another node: that one is opened, and held while it is.
    device_.Note("follow " + identity_->Text() + ": " + *now + " (was " + where_ + ")");
    where_ = *now;
    node_ = *now;
    // The hold names the old node; dropping it makes Open lock the new one, say /dev/ttyUSB1 after
    // /dev/ttyUSB0, before opening it.
    name_hold_.reset();
  }
  return node_;
}

void TComPort::Open() {
  if (device_.IsOpen()) return;
  const std::string node = NodeNow();
  if (held_ && !name_hold_) Noted([&] { name_hold_ = locks_->Hold(node); });
  try {
    Noted([&] { device_.Open(node, BitsPerSecond(Baud)); });
  } catch (...) {
    // Without an identity the name hold outlives a failed open, since it covers the run and not
    // one opening.
    if (identity_) name_hold_.reset();
    throw;
  }
  last_error_.reset();
}

void TComPort::Close() {
  if (!device_.IsOpen()) return;
  // The node's name is held only while the device is open there: the node
  // may be another TA's by the time this one comes back.
  struct LetNameGo {
    TComPort& port;
    ~LetNameGo() {
      if (port.identity_) port.name_hold_.reset();
    }
  } let_go{*this};
  // let_go runs after this returns or throws, so the name stays held until the close has ended.
  Noted([&] { device_.Close(); });
}

void TComPort::ClearBuffer(bool input, bool output) {
  RequireOpen();
  Noted([&] { device_.Purge(input, output); });
}

int TComPort::Write(const void* buffer, int count) {
  RequireOpen();
  if (count <= 0) return 0;
  // For 128 bytes: 1000 + 12800 = 13800 ms. 100LL does the sum in 64 bits, so a large count cannot
  // overflow int.
  return Noted([&] { return device_.Write(static_cast<const std::uint8_t*>(buffer), count, Ms(1000 + 100LL * count)); });
}

int TComPort::WritePayload(const void* buffer, int count, std::int64_t offset) {
  RequireOpen();
  if (count <= 0) return 0;
  return Noted([&] {
    return device_.WritePayload(static_cast<const std::uint8_t*>(buffer), count, Ms(1000 + 100LL * count), offset);
  });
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
