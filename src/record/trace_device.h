// A serial device that reports every byte passing through another one:
// what is sent and what is received, escaped, with the milliseconds since
// the start. For finding out what a TA really said: --trace prints it, and
// every run's record keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "os/event_loop.h"
#include "os/serial.h"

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

  // What the device notes (line errors) goes into the trace too.
  TracingDevice(SerialDevice& inner, Clock clock, Sink sink);
  ~TracingDevice() override;
  TracingDevice(const TracingDevice&) = delete;
  TracingDevice& operator=(const TracingDevice&) = delete;

  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  void Purge(bool input, bool output) override;
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override { return Traced([&] { return inner_.InputCount(); }, "input count"); }
  int OutputCount() override { return Traced([&] { return inner_.OutputCount(); }, "output count"); }
  // The lines read, when they differ from those traced last.
  unsigned Signals() override;
  void Note(const std::string& what) override { Emit(what); }

 private:
  void Emit(const std::string& what);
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
  std::optional<unsigned> lines_;
};

}  // namespace tav
