#include "record/trace_device.h"

#include <cstdio>

namespace tav {

std::string EscapeBytes(const std::uint8_t* data, std::size_t count) {
  // Every run's record escapes every byte of the image: no formatting call
  // per byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(count * 4 + 2);
  s += '"';
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    switch (b) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          s += static_cast<char>(b);
        } else {
          const char hex[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0x0F]};
          s.append(hex, 4);
        }
    }
  }
  s += '"';
  return s;
}

std::string TraceLine(Micros since_start, const std::string& what) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%8lld ms ", static_cast<long long>(since_start.count() / 1000));
  return stamp + what;
}

TracingDevice::TracingDevice(SerialDevice& inner, Clock clock, Sink sink)
    : inner_(inner), clock_(std::move(clock)), sink_(std::move(sink)) {
  inner_.SetNoteSink([this](const std::string& note) { Emit(note); });
}

TracingDevice::~TracingDevice() { inner_.SetNoteSink({}); }

void TracingDevice::Emit(const std::string& what) { sink_(TraceLine(clock_(), what)); }

void TracingDevice::Open(const std::string& port, int baud) {
  Traced([&] { inner_.Open(port, baud); }, ("open " + port).c_str());
  lines_.reset();  // told again on the new line
  Emit("open " + port + " " + std::to_string(baud));
}

void TracingDevice::Close() {
  const bool was_open = inner_.IsOpen();
  inner_.Close();
  if (was_open) Emit("close");
}

void TracingDevice::Purge(bool input, bool output) {
  Traced([&] { inner_.Purge(input, output); }, "purge");
  std::string what = "purge";
  if (input) what += " input";
  if (output) what += " output";
  Emit(what);
}

int TracingDevice::Write(const std::uint8_t* data, int count, Micros timeout) {
  const int n = Traced([&] { return inner_.Write(data, count, timeout); }, "write");
  if (n > 0) Emit("> " + EscapeBytes(data, static_cast<std::size_t>(n)));
  if (n < count) Emit("write took " + std::to_string(n < 0 ? 0 : n) + " of " + std::to_string(count) + " bytes");
  return n;
}

unsigned TracingDevice::Signals() {
  const unsigned lines = Traced([&] { return inner_.Signals(); }, "signals");
  if (lines_ != lines) {
    lines_ = lines;
    auto on = [lines](unsigned bit) { return (lines & bit) ? " on" : " off"; };
    Emit(std::string("lines CTS") + on(csCTS) + ", DSR" + on(csDSR) + ", RI" + on(csRing) + ", DCD" + on(csRLSD));
  }
  return lines;
}

int TracingDevice::Read(std::uint8_t* data, int count) {
  const int n = Traced([&] { return inner_.Read(data, count); }, "read");
  if (n > 0) Emit("< " + EscapeBytes(data, static_cast<std::size_t>(n)));
  return n;
}

}  // namespace tav
