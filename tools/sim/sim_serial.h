// A serial device on the virtual clock, for tests. A peer object (the
// simulated TA) hears every byte the host sends, at the moment it leaves the
// host's output queue, and answers through SendToHost at virtual times of
// its choosing. The output queue drains at the line rate (10 bits a byte),
// and only while CTS is on; OutputCount tells it as the chosen kind of
// driver would (QueueReport).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/serial.h"
#include "sim/virtual_loop.h"

namespace tav {

class SimLinePeer {
 public:
  virtual ~SimLinePeer() = default;
  virtual void OnHostOpened(int /*baud*/) {}
  virtual void OnHostClosed() {}
  virtual void OnHostBytes(const std::uint8_t* data, std::size_t count) = 0;
};

// How a driver tells its output queue (TIOCOUTQ, cbOutQue).
struct QueueReport {
  enum class Kind {
    // A UART: every byte until it has left for the line.
    Bytes,
    // A USB adapter (ftdi_sio, usbserial): each write counted whole until
    // its USB transfer completes, which is when the adapter's chip has taken
    // its last byte (with no chip buffer: when that byte is on the line),
    // and a moment after.
    Transfers,
    // A pseudo-terminal, Wine's COM ports: always 0.
    Hidden,
  };
  Kind kind = Kind::Bytes;
  // Transfers: what the chip holds ahead of the line (real FTDI chips: 128).
  int chip_buffer = 0;
  // Transfers: how long after its last byte was taken a transfer is told
  // complete, drawn for each (none: at once).
  std::function<Micros()> completion_delay;
};

class SimSerialDevice : public SerialDevice {
 public:
  explicit SimSerialDevice(VirtualLoop& loop) : loop_(loop) {}

  void SetPeer(SimLinePeer* peer) { peer_ = peer; }
  SimLinePeer* Peer() const { return peer_; }
  VirtualLoop& Loop() { return loop_; }

  // ---- the peer's side
  // Bytes arrive in the host's input queue now (NULs dropped, as the port
  // does), and the host's event loop is woken. Ignored while not open.
  void SendToHost(std::string_view bytes);
  void SetSignals(unsigned signals);
  // An absent device cannot be opened; one that goes absent while open has
  // vanished: every call but Close throws until it is closed.
  void SetPresent(bool present);
  bool Present() const { return present_; }
  void SetOutputCapacity(int bytes) { out_capacity_ = bytes; }
  void SetQueueReport(QueueReport report) { report_ = std::move(report); }
  // Like a pseudo-terminal, the port tells no output queue: OutputCount
  // reads 0 whatever waits.
  void SetQueueHidden(bool hidden) {
    report_ = QueueReport{};
    if (hidden) report_.kind = QueueReport::Kind::Hidden;
  }
  // What really waits in the output queue.
  int Queued() const { return static_cast<int>(out_.size()); }
  // A write during which the host's loop runs (as the Windows port's do):
  // `fn` runs inside every write once its bytes are queued; a write whose
  // port it closed returns 0.
  void SetDuringWrite(std::function<void(const std::uint8_t* data, int count)> fn) { during_write_ = std::move(fn); }

  // ---- what tests look at
  const std::string& LastPort() const { return last_port_; }
  int LastBaud() const { return baud_; }
  int OpenCount() const { return open_count_; }
  int OpenFailures() const { return open_failures_; }
  // Called for every write the host makes, with what already waited in the
  // output queue and what the write brings.
  void SetOnWrite(std::function<void(int queued_before, int count)> fn) { on_write_ = std::move(fn); }
  // Called whenever bytes arrive in the input queue (a driver in a test
  // completes its pending read then).
  void SetOnInput(std::function<void()> fn) { on_input_ = std::move(fn); }

  // ---- SerialDevice
  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Purge(bool input, bool output) override;
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override;
  int OutputCount() override;
  unsigned Signals() override;

 private:
  void RequireUsable() const;
  void ScheduleDrain();
  void DrainOne(std::uint64_t generation);
  // Transfers: stamps those whose last byte the chip (or the line) has taken.
  void NoteTakenTransfers();
  void ForgetOutput();

  VirtualLoop& loop_;
  SimLinePeer* peer_ = nullptr;
  bool open_ = false;
  bool present_ = true;
  unsigned signals_ = csCTS | csDSR;
  int baud_ = 115200;
  int out_capacity_ = 1024;
  QueueReport report_;
  // Transfers: each write's end in the count of bytes ever written, and
  // when it is told complete once its last byte has been taken.
  struct Transfer {
    std::int64_t end;
    int size;
    std::optional<Micros> done_at;
  };
  std::deque<Transfer> transfers_;
  std::int64_t written_total_ = 0;
  std::int64_t drained_total_ = 0;
  std::deque<std::uint8_t> in_, out_;
  std::function<void(const std::uint8_t*, int)> during_write_;
  bool draining_ = false;
  std::uint64_t generation_ = 0;  // invalidates pending drain events
  std::int64_t carry_ = 0;        // sub-microsecond remainder of byte times
  std::string last_port_;
  int open_count_ = 0;
  int open_failures_ = 0;
  std::function<void(int, int)> on_write_;
  std::function<void()> on_input_;
};

}  // namespace tav
