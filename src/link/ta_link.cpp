#include "link/ta_link.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "link/dialogue.h"

namespace tav {
namespace {

// A read that failed leaves its bytes in the port; they are tried again
// after this pause rather than at once, so the wait never spins.
constexpr Micros kReadRetryPause = Ms(10);

// A wait's whole exchange may last this many silence limits at most.
constexpr std::int64_t kOverallSilences = 10;

bool Contains(const std::uint8_t* text, std::string_view pattern) {
  return std::strstr(reinterpret_cast<const char*>(text), std::string(pattern).c_str()) != nullptr;
}

}  // namespace

TaLink::TaLink(EventLoop& loop, TComPort& port, TTimer& reply_timeout)
    : Comm1(port), Timer1(loop, 0, true), loop_(loop), reply_timeout_(reply_timeout) {
  std::fill(std::begin(Buf_guard), std::end(Buf_guard), kGuardByte);
  std::fill(std::begin(Valbuf_guard), std::end(Valbuf_guard), kGuardByte);
  Timer1.SetOnTimer([this] { Timer1.SetEnabled(false); });
}

bool TaLink::GuardsIntact() const {
  auto intact = [](const std::uint8_t* g) {
    return std::all_of(g, g + kGuardSize, [](std::uint8_t b) { return b == kGuardByte; });
  };
  return intact(Buf_guard) && intact(Valbuf_guard);
}

// ---------------------------------------------------------------- the port

bool TaLink::HoldPort() {
  try {
    Comm1.Hold();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TaLink::Comm1Open() {
  if (Comm1_Open_flag) return;
  try {
    Comm1.Open();
    Comm1_Open_flag = kTrue;
  } catch (const std::exception&) {
    Comm1_Open_flag = kFalse;
  }
}

void TaLink::Comm1Close() {
  if (!Comm1_Open_flag) return;
  try {
    CommRbufClear();
    Comm1.ClearBuffer(true, true);
    Comm1.Close();
  } catch (...) {
    // A second close; its failure must not leave the flag set, or the port
    // could never be opened again and the window would stay disabled.
    try {
      Comm1.Close();
    } catch (...) {
    }
  }
  Comm1_Open_flag = kFalse;
}

void TaLink::SendString(std::string_view str) {
  if (str.empty()) return;
  Comm1.Write(str.data(), static_cast<int>(str.size()));
}

void TaLink::CommRbufClear() {
  ++exchange_serial_;  // what comes next answers a new command
  reply_timeout_.SetInterval(0);
  Recv_cnt = 0;
  Rbuf[0] = 0;
}

bool TaLink::ReceiveStep() {
  const int n = Comm1.InputCount();
  if (n <= 0) return false;
  // Rbuf and Recv_cnt are read afresh: a handler may have switched or
  // cleared the buffer during the last pump. A count that does not fit the
  // active buffer (switched without a clear) is held to it, so the
  // terminating zero stays inside.
  if (Recv_cnt < 0) Recv_cnt = 0;
  if (Recv_cnt > Rbuf_maxlen) Recv_cnt = Rbuf_maxlen;
  int left = n;
  bool read_any = false;
  while (left > 0 && Recv_cnt < Rbuf_maxlen) {
    const int got = Comm1.Read(Rbuf + Recv_cnt, std::min(left, Rbuf_maxlen - Recv_cnt));
    if (got < 0) {
      if (!read_any) return false;  // a failed read appends nothing
      break;
    }
    if (got == 0) break;
    read_any = true;
    Recv_cnt += got;
    left -= got;
  }
  // What does not fit is read and dropped, so that a wait still ends by its
  // silence limit once the TA falls quiet.
  std::uint8_t sink[512];
  while (left > 0 && Recv_cnt >= Rbuf_maxlen) {
    const int got = Comm1.Read(sink, std::min(left, static_cast<int>(sizeof sink)));
    if (got <= 0) break;
    read_any = true;
    left -= got;
  }
  Rbuf[Recv_cnt] = 0;
  // Nothing taken, kept or dropped (a full buffer whose reads fail): that
  // must not count as bytes received, or the silence limit never runs out.
  return read_any;
}

int TaLink::ReadPiece(int waiting) {
  const int n = std::min(waiting, Rbuf_maxlen);
  int got = Comm1.Read(Rbuf, n);
  if (got < 0) got = 0;
  Rbuf[got] = 0;
  return got;
}

// ---------------------------------------------------------------- silence and waits

void TaLink::StartSilence(std::chrono::milliseconds limit) {
  Timer1.SetEnabled(false);
  Timer1.SetInterval(limit);
  Timer1.SetEnabled(true);
}

void TaLink::RestartSilence() {
  Timer1.SetEnabled(false);
  Timer1.SetEnabled(true);
}

bool TaLink::WaitResponse(std::chrono::milliseconds silence) { return Wait(silence, false, OverallLimit(silence)); }

bool TaLink::WaitResponse(std::chrono::milliseconds silence, Micros overall) { return Wait(silence, false, overall); }

bool TaLink::WaitVerupPrompt(std::chrono::milliseconds silence) { return Wait(silence, true, OverallLimit(silence)); }

Micros TaLink::OverallLimit(int silence_ms, int reply_bytes, int baud) {
  const Micros silences = Ms(kOverallSilences * silence_ms);
  // Ten bits a byte on the line: 8N1 with its start and stop bits.
  const Micros longest_reply(baud > 0 ? static_cast<std::int64_t>(reply_bytes) * 10 * 1'000'000 / baud : 0);
  return std::max(silences, longest_reply);
}

Micros TaLink::OverallLimit(int silence_ms) const {
  return OverallLimit(silence_ms, Rbuf_maxlen, BitsPerSecond(Comm1.Baud));
}

void TaLink::PumpUntil(Micros deadline) {
  const Micros left = deadline - loop_.Now();
  loop_.WaitMessage(left > Micros(0) ? left : Micros(0));
}

bool TaLink::Wait(std::chrono::milliseconds silence, bool verup_prompt, Micros overall) {
  const std::uint32_t serial = run_serial_;
  run_ended_in_wait_ = false;
  // The run was ended while its command went out (a port whose writes let
  // the loop run): nothing to wait for.
  if (!Comm1_Open_flag) {
    run_ended_in_wait_ = true;
    return false;
  }
  StartSilence(silence);
  // Every byte restarts the silence countdown, so the exchange as a whole
  // has a limit of its own: a TA that never falls silent must not hold the
  // run for ever. A resend under the wait (the restore's retry empties the
  // buffer) begins a new exchange with a limit of its own.
  const Micros limit = overall;
  Micros deadline = loop_.Now() + limit;
  std::uint32_t exchange = exchange_serial_;
  bool result = false;
  while (Timer1.Enabled()) {
    bool read_failed = false;
    if (Comm1.InputCount() > 0) {
      if (ReceiveStep()) {
        // Another silence limit from now. Only bytes actually taken count:
        // a port whose reads keep failing must not hold the wait forever.
        RestartSilence();
        if (verup_prompt) {
          if (Contains(Rbuf, dialogue::kUpdatePrompt) || Contains(Rbuf, dialogue::kLoaderName)) {
            StopSilence();
            result = true;
          }
        } else if (Contains(Rbuf, dialogue::kOk)) {
          StopSilence();
          result = true;
        } else if (Contains(Rbuf, dialogue::kError)) {
          Rbuf[0] = 0;  // the text becomes empty, Recv_cnt keeps its value
          StopSilence();
          result = false;
        }
      } else {
        read_failed = true;
      }
    }
    // Sleep until bytes arrive, a timer is due, the user acts or the
    // exchange's limit comes; once the wait has its answer only what is
    // already pending is dispatched. Bytes left behind by a failed read
    // wake nobody, so they are tried again after a short pause instead.
    if (!Timer1.Enabled())
      loop_.ProcessMessages();
    else if (read_failed)
      loop_.WaitMessage(kReadRetryPause);
    else
      PumpUntil(deadline);
    // The run was ended under this wait: the link is closed, touch nothing.
    if (run_serial_ != serial) {
      StopSilence();
      run_ended_in_wait_ = true;
      return false;
    }
    if (exchange_serial_ != exchange) {
      exchange = exchange_serial_;
      deadline = loop_.Now() + limit;
    }
    // The exchange has lasted too long: it ends as a silence does, and the
    // caller's time-out handling picks its text by what was received.
    if (Timer1.Enabled() && loop_.Now() >= deadline) {
      StopSilence();
      result = false;
    }
  }
  return result;
}

bool TaLink::EndRun(std::string_view last_word) {
  // First, so that a wait running under this call sees the run has ended.
  ++run_serial_;
  const bool said = !last_word.empty() && Comm1_Open_flag && !ending_;
  if (said) {
    ending_ = true;
    SayLast(last_word);
    ending_ = false;
  }
  Comm1Close();
  Comm1.Release();
  return said;
}

void TaLink::SayLast(std::string_view word) {
  // Closing the port throws away what it has not sent, and the TA may not
  // have taken what it has: the word must be out, and answered or given
  // its time, first. Only what comes after it counts as an answer.
  try {
    Comm1.ClearBuffer(true, false);
    SendString(word);
    EventLoop& loop = loop_;
    Micros limit = loop.Now() + dialogue::kLastWordLimit;
    bool sent = false;
    for (Micros now = loop.Now(); now < limit && Comm1.InputCount() == 0; now = loop.Now()) {
      if (!sent && Comm1.OutputCount() == 0) {
        sent = true;
        limit = std::min<Micros>(limit, now + dialogue::kLastWordGrace);
        continue;
      }
      // Received bytes wake the loop; a queue that drains does not.
      loop_.WaitMessage(sent ? limit - now : std::min<Micros>(Ms(1), limit - now));
    }
  } catch (const std::runtime_error&) {
    // The port failed or went away: nothing more reaches the TA.
  }
}

}  // namespace tav
