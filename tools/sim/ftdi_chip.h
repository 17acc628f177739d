// An FTDI FT232R USB serial adapter as its USB host sees it: the device's
// descriptors, the vendor requests of the FTDI drivers (speed, line
// settings, flow control, DTR and RTS, modem status, latency timer), bulk
// OUT data sent on the line at the line's speed, and bulk IN packets that
// head whatever the line brought with the two modem-status bytes.
//
// Pure logic on a clock it is handed: the USB transport (sim/usb_cable.h)
// calls it with the time of each event and asks it when something will
// next change.
//
// The line towards the TA: bytes leave one after another, each taking its
// character time (start bit, data bits, parity, stop bits at the speed the
// host set). With RTS/CTS flow control set by the host, no byte starts
// while the TA holds CTS off. An OUT transfer is complete once its last
// byte fits the chip's buffer (`chip_buffer` bytes, 128 on a real FT232R);
// without a buffer, once its last byte has left on the line.
//
// The line from the TA: the TA's bytes arrive at the same character time
// into a 256-byte receive buffer. An IN request is answered at once when a
// whole packet's worth (62 bytes) is there or the modem lines changed;
// otherwise when the latency timer (16 ms unless the host sets another)
// runs out, with what has come, or with the status bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ta_model.h"

namespace tav::sim {

// The setup packet of a control transfer.
struct UsbSetup {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// What the host has set on the chip.
struct FtdiLineSettings {
  int baud = 9600;
  int data_bits = 8;
  char parity = 'N';   // N, O, E, M, S
  int stop_bits = 1;   // 1 or 2 (1.5 counted as 2)
  bool rts_cts = false;
  bool dtr_dsr = false;
  bool xon_xoff = false;
  bool dtr = false;
  bool rts = false;
  bool operator==(const FtdiLineSettings&) const = default;
};

class FtdiChip {
 public:
  static constexpr std::uint16_t kVendor = 0x0403;
  static constexpr std::uint16_t kProduct = 0x6001;
  static constexpr std::uint16_t kBcdDevice = 0x0600;  // FT232R
  static constexpr std::uint8_t kBulkIn = 0x81;
  static constexpr std::uint8_t kBulkOut = 0x02;
  static constexpr std::size_t kMaxPacket = 64;
  static constexpr std::size_t kReceiveBuffer = 256;
  static constexpr std::size_t kRealChipBuffer = 128;

  FtdiChip(std::string serial, std::size_t chip_buffer);

  const std::string& Serial() const { return serial_; }
  std::size_t ChipBuffer() const { return chip_buffer_; }

  // The descriptors, as GET_DESCRIPTOR returns them whole.
  std::string DeviceDescriptor() const;
  std::string ConfigurationDescriptor() const;
  // String descriptor `index` (0: the languages); nullopt when there is none.
  std::optional<std::string> StringDescriptor(std::uint8_t index) const;

  // A control transfer: the bytes an IN request returns (at most
  // setup.length), empty for an OUT request that took; nullopt: stall.
  std::optional<std::string> Control(const UsbSetup& setup, std::string_view data, Micros now);

  // ---- host to TA
  // A bulk OUT transfer of `data`, known by `id`.
  void Out(std::uint64_t id, std::string data, Micros now);
  // Brings the line up to `now`.
  void Advance(Micros now);
  // The bytes that have reached the TA since the last call (after Advance).
  std::string TakeToTa();
  // The OUT transfers that are complete (after Advance), oldest first.
  std::vector<std::uint64_t> TakeCompletedOut();
  // An OUT transfer the host gave up on: its bytes not yet in the chip go.
  // False when no such transfer is pending.
  bool CancelOut(std::uint64_t id);
  // Bytes written and not yet sent on the line.
  std::size_t OutPending() const { return static_cast<std::size_t>(queued_ - sent_); }

  // ---- TA to host
  // The TA's UART sends `bytes` now (each arrives a character time later).
  void FromTa(std::string_view bytes, Micros now);
  // What an IN request of `max_len` bytes gets at `now`: packets of at most
  // 64 bytes, each headed by the two status bytes. nullopt: not yet.
  std::optional<std::string> In(std::size_t max_len, Micros now);
  // A pending IN request waits for this long at most (nullopt: the chip is
  // not answering IN requests now).
  std::optional<Micros> NextIn(Micros now) const;

  // ---- lines
  void SetTaLines(unsigned lines, Micros now);  // ModemLine bits
  unsigned TaLines() const { return ta_lines_; }
  const FtdiLineSettings& Settings() const { return settings_; }
  // The time `n` characters take on the line at the current settings,
  // rounded up to the microsecond.
  Micros CharsTime(std::int64_t n) const;
  // When the line will next do something the caller must act on (an OUT
  // transfer completing, bytes reaching the TA), if it will.
  std::optional<Micros> NextLineEvent(Micros now) const;

  // The chip as after power-on (a re-enumeration): defaults, empty buffers.
  void PowerOn(Micros now);

  // The modem-status byte and the line-status byte that head each IN packet.
  std::uint8_t ModemStatusByte() const;
  std::uint8_t LineStatusByte() const;

  // What the host did, for the cable's log: one line per change.
  std::vector<std::string> TakeNotes();

 private:
  // Characters back to back from `start`: the n-th ends n character times
  // after it, counted from the start so that no rounding adds up.
  struct Run {
    Micros start{0};
    std::int64_t count = 0;
  };
  struct Transfer {
    std::uint64_t id;
    std::uint64_t begin;  // position in the stream of its first byte
    std::uint64_t end;    // and after its last
  };
  bool MaySend() const { return !settings_.rts_cts || (ta_lines_ & kCts) != 0; }
  Micros End(const Run& run) const { return run.start + CharsTime(run.count); }
  // A new run from `now`, or from the end of the last character if later.
  void Restart(Run& run, Micros now) { run = {std::max(now, End(run)), 0}; }
  void Note(std::string text) { notes_.push_back(std::move(text)); }
  std::optional<std::string> Vendor(const UsbSetup& setup, Micros now);
  void ReceiveUpTo(Micros now);

  std::string serial_;
  std::size_t chip_buffer_;
  FtdiLineSettings settings_;
  unsigned ta_lines_ = kCts | kDsr;
  int latency_ms_ = 16;

  // Host to TA: the stream of bytes written, the part not yet sent.
  std::deque<char> out_;           // bytes queued and not yet sent
  std::uint64_t queued_ = 0;       // bytes ever queued
  std::uint64_t sent_ = 0;         // bytes ever sent
  Run tx_;                         // the bytes sent since the line last stopped
  std::deque<Transfer> pending_;   // incomplete transfers, in order
  std::vector<std::uint64_t> completed_;
  std::string to_ta_;              // sent, not yet taken by the caller

  // TA to host: bytes on their way and bytes in the receive buffer.
  std::deque<std::pair<Micros, char>> arriving_;
  Run rx_;
  std::string received_;
  bool overrun_ = false;
  Micros last_in_{0};
  std::uint8_t last_status_sent_ = 0;

  std::vector<std::string> notes_;
};

// The speed an FTDI divisor (wValue, wIndex of SET_BAUDRATE) gives on an
// FT232R: 3 MHz over the divisor's whole part and eighths.
int FtdiBaudFromDivisor(std::uint16_t value, std::uint16_t index);

}  // namespace tav::sim
