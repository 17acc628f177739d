// The link to the TA: the port, the receive buffers, the silence countdown,
// the two waits and the piece read. An update run drives it; the link knows
// nothing of phases or windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "os/bytes.h"
#include "os/event_loop.h"
#include "os/serial.h"

namespace tav {

inline constexpr int kBufSize = 257;       // 256 data bytes and the terminating zero
inline constexpr int kValbufSize = 10001;  // 10000 data bytes and the terminating zero
inline constexpr int kBufMaxlen = 256;
inline constexpr int kValbufMaxlen = 10000;
// The settings capture keeps at most 9995 bytes, so that the 12-byte trailer
// written over the final OK always stays inside Valbuf.
inline constexpr int kCaptureMaxlen = kValbufMaxlen - 5;

class TaLink {
 public:
  // `reply_timeout` is the run's reply time-out: a cleared reply stops it.
  TaLink(EventLoop& loop, TComPort& port, TTimer& reply_timeout);
  TaLink(const TaLink&) = delete;
  TaLink& operator=(const TaLink&) = delete;

  TComPort& Comm1;
  Bool32 Comm1_Open_flag = kFalse;  // the port is open
  TTimer Timer1;                    // silence countdown of the waits and loops

  // The receive buffers, each followed by guard bytes.
  std::uint8_t Buf[kBufSize] = {};
  std::uint8_t Buf_guard[kGuardSize];
  std::uint8_t Valbuf[kValbufSize] = {};  // the settings listing, then its playback
  std::uint8_t Valbuf_guard[kGuardSize];
  std::uint8_t* Rbuf = nullptr;  // the active receive buffer: Buf or Valbuf
  std::int32_t Rbuf_maxlen = 0;  // 256 with Buf, 9995 (the capture limit) with Valbuf
  std::int32_t Recv_cnt = 0;     // bytes in the active receive buffer

  bool GuardsIntact() const;
  // Switch the active receive buffer (the pair always changes together).
  void UseBuf() { Rbuf = Buf; Rbuf_maxlen = kBufMaxlen; }
  void UseValbuf() { Rbuf = Valbuf; Rbuf_maxlen = kCaptureMaxlen; }

  // The run holds the port chosen for it (Comm1.Port) until it ends, closed
  // or open; false when another run of ours holds it (Comm1.LastError()
  // says so).
  bool HoldPort();
  // Opens the port chosen for the run (Comm1.Port, Comm1.Baud); a port that
  // cannot be opened leaves the flag false.
  void Comm1Open();
  void Comm1Close();  // never throws; always leaves Comm1_Open_flag false
  void SendString(std::string_view str);
  // A new command's exchange begins: the active buffer emptied, the reply
  // time-out stopped.
  void CommRbufClear();
  // Appends what is waiting to the active buffer at Recv_cnt (bytes that do
  // not fit are read and dropped). Returns false when nothing was read.
  bool ReceiveStep();
  // The bytes received since the last clear.
  std::string_view Reply() const {
    return {reinterpret_cast<const char*>(Rbuf), static_cast<std::size_t>(Recv_cnt)};
  }
  // Whether they hold `pattern`.
  bool ReplyContains(std::string_view pattern) const { return Reply().find(pattern) != std::string_view::npos; }
  // Reads what is waiting (at most the buffer's capacity) into the start of
  // Rbuf, NUL-terminated; the rest stays in the port. Returns the count.
  int ReadPiece(int waiting);

  // The silence countdown: `limit` from now.
  void StartSilence(std::chrono::milliseconds limit);
  // Another silence limit from now (bytes were taken, or a block went out).
  void RestartSilence();
  void StopSilence() { Timer1.SetEnabled(false); }
  // The countdown ran out (its handler stopped it).
  bool SilenceOver() const { return !Timer1.Enabled(); }

  // The two waits: the answer to a command, within `silence` of quiet.
  // True on "\r\nOK\r\n"; false on "\r\nERROR\r\n" (the text emptied),
  // silence, an exchange that lasts too long, or the run ended under it.
  bool WaitResponse(std::chrono::milliseconds silence);
  // The same, with the exchange as a whole limited to `overall` (a port
  // that babbles is given up then).
  bool WaitResponse(std::chrono::milliseconds silence, Micros overall);
  // True on the update prompt or the loader naming itself.
  bool WaitVerupPrompt(std::chrono::milliseconds silence);

  // How long one exchange under a wait or a loop with the silence limit
  // `silence_ms` may last as a whole: ten silence limits, or the time a
  // reply of `reply_bytes` takes on the line at `baud`, whichever is longer.
  static Micros OverallLimit(int silence_ms, int reply_bytes, int baud);
  // The same for a reply that fills the active receive buffer at the port's speed.
  Micros OverallLimit(int silence_ms) const;
  Micros OverallLimit(std::chrono::milliseconds silence) const {
    return OverallLimit(static_cast<int>(silence.count()));
  }
  // Pumps the event loop once, waking by `deadline` at the latest.
  void PumpUntil(Micros deadline);

  // The run has ended: a wait running under this call returns false without
  // touching the port again, the port is closed and no longer held. With
  // `last_word` and the port open, that is written first and given the time
  // to reach the TA (an answer that leaves a prompt the TA waits at): until
  // the port has sent it and the TA has answered, or kLastWordLimit after
  // it went. Returns whether it was written.
  bool EndRun(std::string_view last_word = {});
  // The run is ending and its last word is on its way.
  bool Ending() const { return ending_; }
  std::uint32_t RunSerial() const { return run_serial_; }
  // The last wait returned false because the run was ended under it.
  bool RunEndedInWait() const { return run_ended_in_wait_; }

 private:
  bool Wait(std::chrono::milliseconds silence, bool verup_prompt, Micros overall);
  void SayLast(std::string_view word);

  EventLoop& loop_;
  TTimer& reply_timeout_;
  std::uint32_t run_serial_ = 0;
  // Changes with every CommRbufClear: a new command's exchange begins.
  std::uint32_t exchange_serial_ = 0;
  bool run_ended_in_wait_ = false;
  bool ending_ = false;
};

}  // namespace tav
