#include "sim/ftdi_chip.h"

#include <algorithm>
#include <cstdio>

namespace tav::sim {

namespace {

// Standard requests the USB transport leaves to the device.
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kGetDescriptor = 0x06;

// The FTDI vendor requests.
constexpr std::uint8_t kReset = 0x00;
constexpr std::uint8_t kSetModemCtrl = 0x01;
constexpr std::uint8_t kSetFlowCtrl = 0x02;
constexpr std::uint8_t kSetBaudRate = 0x03;
constexpr std::uint8_t kSetData = 0x04;
constexpr std::uint8_t kGetModemStatus = 0x05;
constexpr std::uint8_t kSetEventChar = 0x06;
constexpr std::uint8_t kSetErrorChar = 0x07;
constexpr std::uint8_t kSetLatencyTimer = 0x09;
constexpr std::uint8_t kGetLatencyTimer = 0x0a;
constexpr std::uint8_t kSetBitMode = 0x0b;
constexpr std::uint8_t kReadPins = 0x0c;
constexpr std::uint8_t kReadEeprom = 0x90;

constexpr std::size_t kPacketData = FtdiChip::kMaxPacket - 2;

std::string Le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string Utf16Descriptor(std::string_view ascii) {
  std::string d;
  d += static_cast<char>(2 + 2 * ascii.size());
  d += '\x03';
  for (char c : ascii) d += Le16(static_cast<std::uint8_t>(c));
  return d;
}

std::string Hex(std::uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

}  // namespace

int FtdiBaudFromDivisor(std::uint16_t value, std::uint16_t index) {
  // The sub-integer code in bits 14..15 of the value and bit 0 of the index,
  // in eighths of the divisor.
  static constexpr int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const int whole = value & 0x3fff;
  const int code = (value >> 14) | ((index & 1) << 2);
  if (whole == 0 && code == 0) return 3'000'000;
  if (whole == 1 && code == 0) return 2'000'000;
  const int eighths = whole * 8 + kEighths[code];
  return (24'000'000 + eighths / 2) / eighths;
}

FtdiChip::FtdiChip(std::string serial, std::size_t chip_buffer)
    : serial_(std::move(serial)), chip_buffer_(chip_buffer) {}

std::string FtdiChip::DeviceDescriptor() const {
  std::string d;
  d += '\x12';                  // bLength
  d += '\x01';                  // DEVICE
  d += Le16(0x0200);            // USB 2.0
  d += '\x00';                  // class per interface
  d += '\x00';
  d += '\x00';
  d += '\x08';                  // control endpoint packet size, as the FT232R
  d += Le16(kVendor);
  d += Le16(kProduct);
  d += Le16(kBcdDevice);
  d += '\x01';                  // iManufacturer
  d += '\x02';                  // iProduct
  d += '\x03';                  // iSerialNumber
  d += '\x01';                  // one configuration
  return d;
}

std::string FtdiChip::ConfigurationDescriptor() const {
  std::string interface = {'\x09', '\x04', '\x00', '\x00', '\x02', '\xff', '\xff', '\xff', '\x02'};
  auto endpoint = [](std::uint8_t address) {
    std::string e = {'\x07', '\x05', static_cast<char>(address), '\x02'};
    return e + Le16(kMaxPacket) + '\x00';
  };
  const std::string body = interface + endpoint(kBulkIn) + endpoint(kBulkOut);
  std::string d = {'\x09', '\x02'};
  d += Le16(static_cast<std::uint16_t>(9 + body.size()));
  d += '\x01';   // one interface
  d += '\x01';   // configuration 1
  d += '\x00';
  d += '\xa0';   // bus powered, remote wake-up
  d += '\x2d';   // 90 mA
  return d + body;
}

std::optional<std::string> FtdiChip::StringDescriptor(std::uint8_t index) const {
  switch (index) {
    case 0: return std::string{'\x04', '\x03', '\x09', '\x04'};  // English (US)
    case 1: return Utf16Descriptor("FTDI");
    case 2: return Utf16Descriptor("FT232R USB UART");
    case 3: return Utf16Descriptor(serial_);
    default: return std::nullopt;
  }
}

std::optional<std::string> FtdiChip::Control(const UsbSetup& setup, std::string_view data, Micros now) {
  auto fit = [&](std::string reply) {
    if (reply.size() > setup.length) reply.resize(setup.length);
    return reply;
  };
  const std::uint8_t kind = setup.request_type & 0x60;
  if (kind == 0x40) return Vendor(setup, now);
  (void)data;
  if (kind != 0x00) return std::nullopt;
  switch (setup.request) {
    case kGetDescriptor: {
      const std::uint8_t type = setup.value >> 8;
      if (type == 1) return fit(DeviceDescriptor());
      if (type == 2) return fit(ConfigurationDescriptor());
      if (type == 3) {
        auto s = StringDescriptor(setup.value & 0xff);
        if (s) return fit(*s);
      }
      return std::nullopt;
    }
    case kGetStatus: return fit(std::string(2, '\0'));
    case kClearFeature:
    case kSetFeature: return std::string();
    default: return std::nullopt;
  }
}

std::optional<std::string> FtdiChip::Vendor(const UsbSetup& s, Micros now) {
  const bool in = (s.request_type & 0x80) != 0;
  auto reply = [&](std::string bytes) {
    if (bytes.size() > s.length) bytes.resize(s.length);
    return bytes;
  };
  const FtdiLineSettings before = settings_;
  switch (s.request) {
    case kReset: {
      // 0: the whole chip; 1: purge what came from the line; 2: what goes to it.
      Advance(now);
      if (s.value == 0 || s.value == 1) {
        received_.clear();
        arriving_.clear();
      }
      if (s.value == 0 || s.value == 2) {
        // What waits is thrown away, and the transfers it came in are done.
        out_.clear();
        sent_ = queued_;
        for (const Transfer& t : pending_) completed_.push_back(t.id);
        pending_.clear();
      }
      Note(s.value == 0 ? "reset" : s.value == 1 ? "purge from the line" : "purge to the line");
      return std::string();
    }
    case kSetModemCtrl: {
      if (s.value & 0x0100) settings_.dtr = (s.value & 0x01) != 0;
      if (s.value & 0x0200) settings_.rts = (s.value & 0x02) != 0;
      break;
    }
    case kSetFlowCtrl: {
      Advance(now);
      const std::uint8_t mode = s.index >> 8;
      settings_.rts_cts = (mode & 0x01) != 0;
      settings_.dtr_dsr = (mode & 0x02) != 0;
      settings_.xon_xoff = (mode & 0x04) != 0;
      Restart(tx_, now);
      break;
    }
    case kSetBaudRate: {
      Advance(now);
      settings_.baud = FtdiBaudFromDivisor(s.value, s.index);
      Restart(tx_, now);
      Restart(rx_, now);
      break;
    }
    case kSetData: {
      Advance(now);
      Restart(tx_, now);
      Restart(rx_, now);
      settings_.data_bits = s.value & 0xff;
      static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
      const int p = (s.value >> 8) & 0x07;
      settings_.parity = p < 5 ? kParity[p] : '?';
      settings_.stop_bits = ((s.value >> 11) & 0x03) == 0 ? 1 : 2;
      if (s.value & 0x4000) Note("break on");
      break;
    }
    case kGetModemStatus:
      if (!in) return std::nullopt;
      return reply({static_cast<char>(ModemStatusByte()), static_cast<char>(LineStatusByte())});
    case kSetEventChar:
    case kSetErrorChar:
    case kSetBitMode:
      break;
    case kSetLatencyTimer:
      latency_ms_ = std::max(1, s.value & 0xff);
      Note("latency timer " + std::to_string(latency_ms_) + " ms");
      break;
    case kGetLatencyTimer:
      if (!in) return std::nullopt;
      return reply(std::string(1, static_cast<char>(latency_ms_)));
    case kReadPins:
      if (!in) return std::nullopt;
      return reply(std::string(1, '\0'));
    case kReadEeprom:
      // A blank EEPROM: no pin set up as GPIO.
      if (!in) return std::nullopt;
      return reply(std::string(2, '\0'));
    default:
      Note("vendor request " + Hex(s.request) + " refused");
      return std::nullopt;
  }
  if (!(settings_ == before)) {
    char text[160];
    std::snprintf(text, sizeof text, "line %d %d%c%d, flow %s, DTR %s, RTS %s", settings_.baud, settings_.data_bits,
                  settings_.parity, settings_.stop_bits,
                  settings_.rts_cts ? "RTS/CTS" : settings_.dtr_dsr ? "DTR/DSR" : settings_.xon_xoff ? "XON/XOFF" : "none",
                  settings_.dtr ? "on" : "off", settings_.rts ? "on" : "off");
    Note(text);
  }
  return std::string();
}

Micros FtdiChip::CharsTime(std::int64_t n) const {
  const std::int64_t bits = 1 + settings_.data_bits + (settings_.parity == 'N' ? 0 : 1) + settings_.stop_bits;
  const std::int64_t baud = std::max(1, settings_.baud);
  return Micros((n * bits * 1'000'000 + baud - 1) / baud);
}

void FtdiChip::Out(std::uint64_t id, std::string data, Micros now) {
  Advance(now);
  // An idle line starts the first byte now.
  if (out_.empty()) Restart(tx_, now);
  out_.insert(out_.end(), data.begin(), data.end());
  pending_.push_back({id, queued_, queued_ + data.size()});
  queued_ += data.size();
  Advance(now);  // a transfer that fits the chip's buffer is done at once
}

void FtdiChip::Advance(Micros now) {
  // A byte leaves once its whole character has gone; none starts while the
  // TA holds CTS off under RTS/CTS flow control.
  while (!out_.empty() && MaySend() && tx_.start + CharsTime(tx_.count + 1) <= now) {
    ++tx_.count;
    to_ta_ += out_.front();
    out_.pop_front();
    ++sent_;
  }
  // A transfer is done once its last byte is in the chip's buffer.
  while (!pending_.empty() && pending_.front().end <= sent_ + chip_buffer_) {
    completed_.push_back(pending_.front().id);
    pending_.pop_front();
  }
  ReceiveUpTo(now);
}

std::string FtdiChip::TakeToTa() {
  std::string bytes;
  bytes.swap(to_ta_);
  return bytes;
}

std::vector<std::uint64_t> FtdiChip::TakeCompletedOut() {
  std::vector<std::uint64_t> done;
  done.swap(completed_);
  return done;
}

bool FtdiChip::CancelOut(std::uint64_t id) {
  const auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Transfer& t) { return t.id == id; });
  if (it == pending_.end()) return false;
  // Its bytes already sent or in the chip's buffer stay; the rest go, and
  // the transfers behind it move up.
  const std::uint64_t kept = std::clamp(sent_ + chip_buffer_, it->begin, it->end);
  const std::uint64_t dropped = it->end - kept;
  const auto from = static_cast<std::ptrdiff_t>(kept - sent_);
  out_.erase(out_.begin() + from, out_.begin() + from + static_cast<std::ptrdiff_t>(dropped));
  queued_ -= dropped;
  for (auto later = std::next(it); later != pending_.end(); ++later) {
    later->begin -= dropped;
    later->end -= dropped;
  }
  pending_.erase(it);
  return true;
}

std::optional<Micros> FtdiChip::NextLineEvent(Micros now) const {
  if (out_.empty() || !MaySend()) return std::nullopt;
  // The next transfer completing, or the last byte reaching the TA; and no
  // more than two milliseconds apart, so that the TA hears a long stream
  // as it goes.
  std::uint64_t target = queued_;
  if (!pending_.empty() && pending_.front().end > sent_ + chip_buffer_)
    target = std::min(target, pending_.front().end - chip_buffer_);
  const Micros at = tx_.start + CharsTime(tx_.count + static_cast<std::int64_t>(target - sent_));
  return std::clamp(at, now, now + Micros(2000));
}

void FtdiChip::FromTa(std::string_view bytes, Micros now) {
  ReceiveUpTo(now);
  if (End(rx_) < now) Restart(rx_, now);
  for (char c : bytes) {
    ++rx_.count;
    arriving_.emplace_back(End(rx_), c);
  }
}

void FtdiChip::ReceiveUpTo(Micros now) {
  while (!arriving_.empty() && arriving_.front().first <= now) {
    if (received_.size() < kReceiveBuffer) {
      received_ += arriving_.front().second;
    } else if (!overrun_) {
      overrun_ = true;
      Note("receive buffer overrun: bytes from the TA lost");
    }
    arriving_.pop_front();
  }
}

std::uint8_t FtdiChip::ModemStatusByte() const {
  std::uint8_t b = 0x01;
  if (ta_lines_ & kCts) b |= 0x10;
  if (ta_lines_ & kDsr) b |= 0x20;
  if (ta_lines_ & kRing) b |= 0x40;
  if (ta_lines_ & kDcd) b |= 0x80;
  return b;
}

std::uint8_t FtdiChip::LineStatusByte() const {
  std::uint8_t b = out_.empty() ? 0x60 : 0x00;  // THRE and TEMT once all has gone
  if (overrun_) b |= 0x02;
  return b;
}

std::optional<std::string> FtdiChip::In(std::size_t max_len, Micros now) {
  ReceiveUpTo(now);
  const bool changed = ModemStatusByte() != last_status_sent_;
  const bool timer_out = now >= last_in_ + Micros(latency_ms_ * 1000);
  if (received_.size() < kPacketData && !changed && !timer_out) return std::nullopt;
  if (max_len < 2) return std::string();
  std::string reply;
  std::size_t taken = 0;
  while (reply.size() + 2 <= max_len) {
    const std::size_t room = std::min(kPacketData, max_len - reply.size() - 2);
    const std::size_t n = std::min(room, received_.size() - taken);
    if (!reply.empty() && n == 0) break;
    reply += static_cast<char>(ModemStatusByte());
    reply += static_cast<char>(LineStatusByte());
    reply.append(received_, taken, n);
    taken += n;
    if (n < kPacketData) break;  // a short packet ends the transfer
  }
  received_.erase(0, taken);
  overrun_ = false;
  last_status_sent_ = ModemStatusByte();
  last_in_ = now;
  return reply;
}

std::optional<Micros> FtdiChip::NextIn(Micros now) const {
  Micros at = last_in_ + Micros(latency_ms_ * 1000);
  // A whole packet's worth arriving sooner is sent sooner.
  const std::size_t missing = kPacketData > received_.size() ? kPacketData - received_.size() : 0;
  if (missing == 0) return now;
  if (arriving_.size() >= missing) at = std::min(at, arriving_[missing - 1].first);
  return std::max(at, now);
}

void FtdiChip::SetTaLines(unsigned lines, Micros now) {
  Advance(now);
  const bool could = MaySend();
  ta_lines_ = lines;
  // CTS back on: the next byte starts now, not when it would have.
  if (!could && MaySend()) Restart(tx_, now);
}

void FtdiChip::PowerOn(Micros now) {
  settings_ = FtdiLineSettings{};
  latency_ms_ = 16;
  out_.clear();
  sent_ = queued_;
  pending_.clear();
  completed_.clear();
  to_ta_.clear();
  arriving_.clear();
  received_.clear();
  overrun_ = false;
  tx_ = rx_ = Run{now, 0};
  last_in_ = now;
  last_status_sent_ = 0;
}

std::vector<std::string> FtdiChip::TakeNotes() {
  std::vector<std::string> n;
  n.swap(notes_);
  return n;
}

}  // namespace tav::sim
