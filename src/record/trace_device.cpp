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

TracingDevice::TracingDevice(SerialDevice& inner, Clock clock, Sink every_byte, Sink in_short)
    : inner_(inner), clock_(std::move(clock)), sink_(std::move(every_byte)), short_(std::move(in_short)) {
  inner_.SetNoteSink([this](const std::string& note) { Emit(note); });
}

TracingDevice::~TracingDevice() { inner_.SetNoteSink({}); }

void TracingDevice::ExpectPayload(std::int64_t size, const std::string& sha256) { expected_.emplace(size, sha256); }

void TracingDevice::Emit(const std::string& what) { Emit(what, what); }

void TracingDevice::Emit(const std::string& what, const std::string& in_short) {
  EndStretch();
  const Micros now = clock_();
  if (sink_) sink_(TraceLine(now, what));
  if (short_) short_(TraceLine(now, in_short));
}

void TracingDevice::EndStretch() {
  if (!stretch_) return;
  const Stretch s = *stretch_;
  stretch_.reset();
  if (!short_) return;
  const auto ms = [](Micros t) { return std::to_string(t.count() / 1000); };
  short_(TraceLine(s.began, "> image " + std::to_string(s.from) + ".." + std::to_string(s.next - 1) + ": " +
                                std::to_string(s.next - s.from) + " bytes in " + std::to_string(s.writes) +
                                " writes, " + ms(s.last - s.began) + " ms"));
}

void TracingDevice::TellPayload() {
  if (!sent_hash_) return;
  const std::string sent = sent_hash_->HexDigest();
  sent_hash_.reset();
  std::string what = "image sent: " + std::to_string(sent_) + " bytes, SHA-256 " + sent;
  if (expected_) {
    what += "; the image's payload: " + std::to_string(expected_->first) + " bytes, SHA-256 " + expected_->second;
    what += sent_ == expected_->first && sent == expected_->second ? " (the same)" : " (not the same)";
  }
  sent_ = 0;
  if (short_) short_(TraceLine(clock_(), what));
}

void TracingDevice::Open(const std::string& port, int baud) {
  Traced([&] { inner_.Open(port, baud); }, ("open " + port).c_str());
  lines_.reset();  // told again on the new line
  cts_off_since_.reset();
  Emit("open " + port + " " + std::to_string(baud));
}

void TracingDevice::Close() {
  const bool was_open = inner_.IsOpen();
  inner_.Close();
  if (was_open) Emit("close");
  TellPayload();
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

int TracingDevice::WritePayload(const std::uint8_t* data, int count, Micros timeout, std::int64_t offset) {
  const int n = Traced([&] { return inner_.WritePayload(data, count, timeout, offset); }, "write");
  if (n > 0) {
    const Micros now = clock_();
    if (sink_) sink_(TraceLine(now, "> " + EscapeBytes(data, static_cast<std::size_t>(n))));
    if (stretch_ && (offset != stretch_->next || now - stretch_->began >= kStretchAtMost)) EndStretch();
    if (!stretch_) stretch_ = Stretch{offset, offset, 0, now, now};
    stretch_->next = offset + n;
    stretch_->last = now;
    ++stretch_->writes;
    if (!sent_hash_) sent_hash_ = std::make_unique<Sha256>();
    sent_hash_->Update(data, static_cast<std::size_t>(n));
    sent_ += n;
  }
  if (n < count) Emit("write took " + std::to_string(n < 0 ? 0 : n) + " of " + std::to_string(count) + " bytes");
  return n;
}

unsigned TracingDevice::Signals() {
  const unsigned lines = Traced([&] { return inner_.Signals(); }, "signals");
  if (lines_ != lines) {
    lines_ = lines;
    auto on = [lines](unsigned bit) { return (lines & bit) ? " on" : " off"; };
    const std::string what =
        std::string("lines CTS") + on(csCTS) + ", DSR" + on(csDSR) + ", RI" + on(csRing) + ", DCD" + on(csRLSD);
    // The short trace tells how long CTS held the line.
    std::string in_short = what;
    const Micros now = clock_();
    if ((lines & csCTS) == 0 && !cts_off_since_) {
      cts_off_since_ = now;
    } else if ((lines & csCTS) != 0 && cts_off_since_) {
      in_short += " (CTS held " + std::to_string((now - *cts_off_since_).count() / 1000) + " ms)";
      cts_off_since_.reset();
    }
    Emit(what, in_short);
  }
  return lines;
}

int TracingDevice::Read(std::uint8_t* data, int count) {
  const int n = Traced([&] { return inner_.Read(data, count); }, "read");
  if (n > 0) Emit("< " + EscapeBytes(data, static_cast<std::size_t>(n)));
  return n;
}

}  // namespace tav
