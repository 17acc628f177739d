// Erase and firmware transfer: phase 9 lets the TA erase and sends the
// transfer header, phase 11 streams the payload under flow control and
// reads the loader's verdict.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "image/image_header.h"
#include "link/dialogue.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"

namespace tav {
namespace {

using namespace dialogue;

// While the modem lines hold the transfer back nothing wakes the loop by
// itself: look again this often.
constexpr Micros kTransferPoll{500};
// How far ahead of the line, by its own speed, the next block may go
// besides the block on the wire: less than a UART's FIFO holds of the last
// one, so the line never idles.
constexpr Micros kLineLead = Ms(1);
// How long after its last byte has gone out a USB adapter may still count
// a block in its queue.
constexpr Micros kCompletionLag = Ms(2);

bool Holds(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

// Whether "COM" stands in tail + piece with its first letter in the tail:
// split across the seam of two reads.
bool ComSpansSeam(const Bytes& tail, std::string_view piece) {
  const Bytes joined = tail + Bytes(piece.substr(0, 2));
  const auto pos = joined.find(dialogue::kEraseDone);
  return pos != Bytes::npos && pos < tail.size();
}

Bytes LastBytes(const Bytes& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// How long `bytes` take on the line: ten bits a byte (8N1).
Micros LineTime(std::int64_t bytes, BaudRate baud) {
  return Micros(bytes * 10 * 1'000'000 / BitsPerSecond(baud));
}

// How many bytes the line takes in `time`, counting one under way.
int LineBytes(Micros time, BaudRate baud) {
  if (time <= Micros(0)) return 0;
  return static_cast<int>((time.count() * BitsPerSecond(baud) + 9'999'999) / 10'000'000);
}

// How much of the line may still be owed, by its own speed, when the next
// block is handed over: the block on the wire and a millisecond, so that
// the next one always waits behind it. The looks are aimed at the moment
// the line owes one block, so a wake may come a block's line time late (a
// busy machine, a coarse system timer) without the line going idle.
Micros AllowedLead(BaudRate baud) { return LineTime(kBlockSize, baud) + kLineLead; }

// How long to sleep when the line needs `drain` from now to take what it
// has. Some loops sleep only in whole milliseconds, rounded up: the look
// is taken at the last whole millisecond before, and only a last fraction
// is waited for as it is. A late look idles the line; an early one costs
// one more look.
Micros NextLook(Micros drain) {
  if (drain <= Micros(0)) return Micros(0);
  if (drain >= Ms(1)) return std::chrono::floor<std::chrono::milliseconds>(drain);
  return std::max(drain, Micros(50));
}

}  // namespace

void UpdateRun::Comm1Rx_phase9() {
  // Written over since Start (the version dialog may have waited long):
  // the TA is not erased for an image that will not be sent.
  if (!ImageAsChecked(*this)) {
    EndWith({RunResult::Failed, Msg_timeout + "\r\n" + texts::kImageChanged});
    return;
  }
  // No block goes out unless the TA holds DSR on with RI and DCD off; a
  // port that shows otherwise now (a three-wire cable, a USB device that
  // reports no serial state) would leave the TA erased. CTS may be off: it
  // is flow control.
  if (const unsigned lines = Link.Comm1.Signals(); (lines & csDSR) == 0 || (lines & (csRing | csRLSD)) != 0) {
    EndWith({RunResult::Failed, Msg_timeout, BoxCause::ModemLines, lines});
    return;
  }
  Link.CommRbufClear();
  Link.SendString(kStartErase);
  ta_at_prompt_ = false;  // the erase has begun: no "N" can stop it now
  Link.StartSilence(kSilenceErase);
  erase_tail_.clear();
  // Stars that never end in "COM" must not hold the erase open for ever.
  const Micros deadline = Loop.Now() + Link.OverallLimit(kSilenceErase);

  while (Comm_phase == Phase::Erase) {
    bool more_waiting = false;
    if (const int waiting = Link.Comm1.InputCount(); waiting > 0) {
      const int got = Link.ReadPiece(waiting);
      if (got > 0) {
        // Another 15 s of silence from now; a read that takes nothing does
        // not hold the erase open.
        Link.RestartSilence();
        const std::string_view piece(reinterpret_cast<const char*>(Link.Rbuf), static_cast<std::size_t>(got));
        // "COM" ends the erase in a read of more than 3 bytes, or when its
        // letters span two reads (a UART may split it anywhere).
        if ((got > 3 && Holds(piece, kEraseDone)) || ComSpansSeam(erase_tail_, piece)) {
          EraseDone();
          return;
        }
        if (Holds(piece, kEraseStar)) {
          Erase_cnt += got;
          View.Progress(RunProgress{static_cast<long long>(Erase_cnt) * kEraseStarPercent});
        }
        erase_tail_ = LastBytes(erase_tail_ + Bytes(piece), 2);
        // More came in than the buffer holds: the rest wakes nobody, so it
        // is taken on the next turn without sleeping.
        more_waiting = got < waiting;
      }
    }
    if (more_waiting)
      Loop.ProcessMessages();
    else
      Link.PumpUntil(deadline);
    if (Comm_phase != Phase::Erase) return;  // ended under the loop (cancel)
    if (Link.SilenceOver() || Loop.Now() >= deadline) {
      Tm_timeoutError();
      return;
    }
  }
}

void UpdateRun::EraseDone() {
  View.Progress(RunProgress{100});
  Tm_timeout.SetInterval(0);
  Link.Timer1.SetInterval(0);
  View.StageBegins(RunStage{Phase::Transfer, texts::kTransferCaption, texts::kTransferring});
  // The image has been open since Start, so a file replaced or renamed
  // since changes nothing; one written over in place shows in its size or
  // header, and then nothing is sent: better an erased TA than the wrong
  // firmware in it.
  if (!ImageAsChecked(*this)) {
    EndWith({RunResult::Failed, Msg_timeout + "\r\n" + texts::kImageChanged});
    return;
  }
  View.Progress(RunProgress{0, 0, Bpg_size});
  Link.CommRbufClear();
  std::uint8_t header[10];
  header[0] = kTransferHeaderFirst;
  std::memcpy(header + 1, Bpg_sadr, 4);
  std::memcpy(header + 5, Bpg_filesize, 4);
  header[9] = kTransferHeaderLast;
  Link.Comm1.Write(header, sizeof header);
  if (Comm_phase != Phase::Erase) return;  // ended under the write (a port whose writes let the loop run)
  LineOwes(Loop.Now(), 0);
  sent_blocks_.clear();
  NoteHandedOver(sizeof header);
  line_held_ = false;
  pending_len_ = 0;
  Comm_phase = Phase::Transfer;
  RearmTimer2(kNextStep);
}

void UpdateRun::Comm1Rx_phase11() {
  Link.StartSilence(kSilenceTransfer);
  bool sending = true;
  verdict_tail_.clear();
  bool read_any = false;
  // The wait for the verdict has a limit as a whole, from the last block on:
  // a TA that talks without ever giving its verdict must not hold it open.
  Micros deadline = kForever;

  while (Comm_phase == Phase::Transfer) {
    // How the turn ends: a block drains or the modem lines hold the
    // transfer back (neither wakes the loop, so look again when the line
    // should have taken the block); bytes to read are already waiting (no
    // sleep at all); or sleep until something happens.
    bool poll_soon = false;
    bool at_once = false;
    if (sending) {
      sending = SendNextBlock();
      if (Comm_phase != Phase::Transfer) return;
      if (Send_cnt < 1 && pending_len_ == 0) LastBlockHandedOver();
      poll_soon = sending;
      at_once = !sending;  // the verdict may have come in while sending
      if (!sending) deadline = Loop.Now() + Link.OverallLimit(kSilenceTransfer);
    } else {
      const int waiting = Link.Comm1.InputCount();
      // Reads of at least 7 bytes; once the stage has read something, a
      // shorter last piece is taken too, so that it is not stranded.
      if (waiting >= kVerdictMinRead || (waiting > 0 && read_any)) {
        const int got = Link.ReadPiece(waiting);
        if (got > 0) {
          Link.RestartSilence();
          read_any = true;
          // The verdict is looked for across the seam of reads as well.
          const Bytes seen =
              verdict_tail_ + Bytes(reinterpret_cast<const char*>(Link.Rbuf), static_cast<std::size_t>(got));
          if (Holds(seen, kLoaded)) {
            Loaded();
            return;
          }
          if (Holds(seen, kLoadError)) {
            EndWith({RunResult::Failed, Msg_timeout});
            return;
          }
          verdict_tail_ = LastBytes(seen, 6);
          at_once = got < waiting;
        }
      }
    }
    if (at_once)
      Loop.ProcessMessages();
    else if (poll_soon)
      // From the moment of the wait, not of the block: the pump after the
      // block may have taken a good part of the line's time (a window's
      // repaint).
      Loop.WaitMessage(NextLook(next_look_ - Loop.Now()));
    else
      Link.PumpUntil(deadline);
    if (Comm_phase != Phase::Transfer) return;  // ended under the loop (cancel)
    if (Link.SilenceOver() || Loop.Now() >= deadline) {
      TransferStalled(sending);
      return;
    }
  }
}

bool UpdateRun::SendNextBlock() {
  const BaudRate baud = Link.Comm1.Baud;
  const Micros now = Loop.Now();
  const bool all_handed_over = Send_cnt < 1 && pending_len_ == 0;
  // A port that tells its queue may hold one block behind the one on the
  // wire, and nothing once the last has been handed over. A USB adapter
  // counts a block whole until its transfer completes, so its queue reads
  // the block or nothing: waiting for an empty queue would idle the line
  // after every block.
  const int may_wait = all_handed_over ? 0 : kBlockSize;
  // The last bytes must have left the port whole before it is read from
  // again (and closed, when the verdict ends the run).
  if (const int queued = all_handed_over ? Link.Comm1.OutputCount() : QueuedBeyondTheLine(); queued > may_wait) {
    // Look again when, by the line's speed, the queue should have fallen
    // far enough: by the bytes it shows, or sooner where the line's own
    // account says so (a transfer told complete a moment after its bytes).
    if (now + LineTime(queued - kBlockSize, baud) > line_free_at_) LineOwes(now, queued - kBlockSize);
    const Micros due = std::min(line_free_at_ - LineTime(may_wait, baud), now + LineTime(queued - may_wait, baud));
    next_look_ = std::max(due, now + kTransferPoll);
    return true;
  }
  next_look_ = now + kTransferPoll;
  if (all_handed_over) {
    Tm_timeout.SetInterval(0);
    Link.RestartSilence();  // the 35-second limit now guards the verdict
    Bpg_file.Close();
    return false;
  }
  const unsigned lines = Link.Comm1.Signals();
  if ((lines & csCTS) == 0) {
    // The line stands still while CTS is off: what it owed when the hold
    // was seen is still owed when CTS comes back.
    if (!line_held_) held_owed_ = std::max(Micros(0), line_free_at_ - now);
    line_held_ = true;
    const Micros later = now + held_owed_ - line_free_at_;
    LineOwes(line_since_ + later, line_bytes_);
    for (SentBlock& b : sent_blocks_) b.gone_at += later;
  } else {
    line_held_ = false;
  }
  if ((lines & (csCTS | csDSR | csRing | csRLSD)) != (csCTS | csDSR)) return true;
  // By the line's own speed too much of what went before has not gone out
  // yet (a port whose queue always reads empty would otherwise let blocks
  // run ahead until a write has to wait inside for room).
  if (now + AllowedLead(baud) < line_free_at_) {
    next_look_ = LookFor();
    return true;
  }

  if (pending_len_ == 0) {
    // A block is read only once the previous one has gone out whole.
    const int n = Bpg_file.Read(Sbuf, static_cast<int>(std::min<std::int64_t>(kBlockSize, Send_cnt)));
    if (n <= 0) {
      // The image is shorter than its header said: never loop on it.
      EndWith({RunResult::Failed, Msg_timeout});
      return true;
    }
    pending_from_ = 0;
    pending_len_ = n;
  }
  // The port may take only part of a block (CTS held off past the write
  // time-out): count what it took and send the rest first next time.
  const int written = std::max(0, Link.Comm1.WritePayload(Sbuf + pending_from_, pending_len_, Bpg_size - Send_cnt));
  if (written > 0) {
    // Only bytes the port took count as progress: a port that takes
    // nothing lets the 35-second limit run out.
    Link.RestartSilence();
    pending_from_ += written;
    pending_len_ -= written;
    Send_cnt -= written;
    View.Progress(RunProgress{100 - Send_cnt * 100 / Bpg_size, Bpg_size - Send_cnt, Bpg_size});
    Tm_timeout.SetInterval(0);
    Tm_timeout.SetInterval(kBlockTimeout);
    NoteHandedOver(written);
    next_look_ = LookFor();
  }
  Loop.ProcessMessages();
  return true;
}

void UpdateRun::LineOwes(Micros since, std::int64_t bytes) {
  line_since_ = since;
  line_bytes_ = bytes;
  line_free_at_ = since + LineTime(bytes, Link.Comm1.Baud);
}

void UpdateRun::NoteHandedOver(int bytes) {
  // Counted from when the line last went idle, so that the rounding of
  // each block's time does not add up over a long image.
  if (Loop.Now() >= line_free_at_)
    LineOwes(Loop.Now(), bytes);
  else
    LineOwes(line_since_, line_bytes_ + bytes);
  sent_blocks_.push_back({line_free_at_, bytes});
}

int UpdateRun::QueuedBeyondTheLine() {
  // A USB adapter tells a block complete only when its transfer completes,
  // a moment after its last byte has gone out (about a millisecond through
  // ftdi_sio): until then it counts the block whole. Blocks the line's
  // account says went out just now are not held against the next one.
  const Micros now = Loop.Now();
  while (!sent_blocks_.empty() && sent_blocks_.front().gone_at + kCompletionLag < now) sent_blocks_.pop_front();
  int just_gone = 0;
  for (const SentBlock& b : sent_blocks_)
    if (b.gone_at <= now) just_gone += b.bytes;
  // Only what the queue holds beyond the account can be such a block: a
  // UART's queue never counts a byte that has gone.
  const int queued = Link.Comm1.OutputCount();
  const int beyond_account = queued - LineBytes(line_free_at_ - now, Link.Comm1.Baud);
  return queued - std::clamp(beyond_account, 0, just_gone);
}

Micros UpdateRun::LookFor() const {
  // When the line still owes one block: a wake rounded down to the
  // millisecond then finds at most the allowed lead owed, and one that
  // comes up to a block late still finds the line busy.
  return line_free_at_ - LineTime(kBlockSize, Link.Comm1.Baud);
}

void UpdateRun::Loaded() {
  Link.Comm1Close();
  Link.Timer1.SetInterval(0);
  Link.CommRbufClear();
  View.ProgressCounted(false);
  View.AbortPossible(false);
  View.StageBegins(RunStage{Phase::LoadRestart, texts::kRestarting, texts::kRestartingMsg});
  Comm_phase = Phase::LoadRestart;
  Loop.ProcessMessages();
  Setuploop_cnt = kRestartTicksPerAttempt;
  Setupwait_cnt = 0;
  Link.StartSilence(std::chrono::milliseconds(0));
  Timer2.SetInterval(kLoadRestartFirstLook);
  Timer2.SetEnabled(true);
}

}  // namespace tav
