// A serial device that reports every byte passing through another one:
// what is sent and what is received, escaped, with the milliseconds since
// the start. For finding out what a TA really said: --trace prints it, and
// every run's record keeps it, the image's payload in short there: each
// stretch of it sent (where in the image, how much, how long), the CTS
// holds between with their length, and once the port closes the bytes sent
// with their SHA-256 beside the image's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "os/event_loop.h"
#include "os/serial.h"
#include "os/sha256.h"

namespace tav {

// Bytes as a quoted C-style literal: printable ASCII as it is (backslash
// and quote escaped), \r \n \t, every other byte as \xHH.
std::string EscapeBytes(const std::uint8_t* data, std::size_t count);

// "    1234 ms " followed by `what`.
std::string TraceLine(Micros since_start, const std::string& what);

class TracingDevice : public SerialDevice {
 public:
  using Clock = std::function<Micros()>;
  using Sink = std::function<void(const std::string& line)>;

  // `every_byte`: every line, each payload byte too (--trace); `in_short`:
  // the payload in short (a run's record). Either may be empty. What the
  // device notes (line errors) goes into both.
  TracingDevice(SerialDevice& inner, Clock clock, Sink every_byte, Sink in_short = {});
  ~TracingDevice() override;
  TracingDevice(const TracingDevice&) = delete;
  TracingDevice& operator=(const TracingDevice&) = delete;

  // The image's payload, its size and SHA-256, told beside what was sent.
  void ExpectPayload(std::int64_t size, const std::string& sha256);

  // A stretch of the payload is told once it has lasted this long, so that
  // a record keeps up with the line.
  static constexpr Micros kStretchAtMost = Ms(500);

  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  void Purge(bool input, bool output) override;
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int WritePayload(const std::uint8_t* data, int count, Micros timeout, std::int64_t offset) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override { return Traced([&] { return inner_.InputCount(); }, "input count"); }
  int OutputCount() override { return Traced([&] { return inner_.OutputCount(); }, "output count"); }
  // The lines read, when they differ from those traced last.
  unsigned Signals() override;
  void Note(const std::string& what) override { Emit(what); }

 private:
  void Emit(const std::string& what);
  // `in_short`: the line the short trace gets instead.
  void Emit(const std::string& what, const std::string& in_short);
  // The stretch of payload under way, told.
  void EndStretch();
  // Everything of the payload sent so far, once the port closes.
  void TellPayload();
  // Runs `fn`; a port error is reported before it goes on up.
  template <typename Fn>
  auto Traced(Fn&& fn, const char* op) -> decltype(fn()) {
    try {
      return fn();
    } catch (const PortError& e) {
      Emit(std::string(op) + " failed: " + e.what() + (e.detail().empty() ? "" : " (" + e.detail() + ")"));
      throw;
    } catch (const std::exception& e) {
      Emit(std::string(op) + " failed: " + e.what());
      throw;
    }
  }

  SerialDevice& inner_;
  Clock clock_;
  Sink sink_;
  Sink short_;
  std::optional<unsigned> lines_;
  std::optional<Micros> cts_off_since_;
  // The payload: the stretch under way, and all of it so far.
  struct Stretch {
    std::int64_t from = 0, next = 0;
    int writes = 0;
    Micros began{0}, last{0};
  };
  std::optional<Stretch> stretch_;
  std::unique_ptr<Sha256> sent_hash_;
  std::int64_t sent_ = 0;
  std::optional<std::pair<std::int64_t, std::string>> expected_;
};

}  // namespace tav
