// Erase and firmware transfer: phase 9 lets the TA erase and sends the
// transfer header, phase 11 streams the payload under flow control and
// reads the loader's verdict.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "image/image_header.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"

namespace tav {
namespace {

constexpr int kBlockSize = 50;
constexpr int kEraseSilenceMs = 15000;
constexpr int kTransferSilenceMs = 35000;
constexpr int kBlockTimeoutMs = 60000;
constexpr int kVerdictMinRead = 7;
// While the modem lines hold the transfer back nothing wakes the loop by
// itself: look again this often.
constexpr Micros kTransferPoll{500};

bool Holds(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

// Whether "COM" stands in tail + piece with its first letter in the tail:
// split across the seam of two reads.
bool ComSpansSeam(const Bytes& tail, std::string_view piece) {
  const Bytes joined = tail + Bytes(piece.substr(0, 2));
  const auto pos = joined.find("COM");
  return pos != Bytes::npos && pos < tail.size();
}

Bytes LastBytes(const Bytes& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// When to look at the port again while `bytes` are still to go out on the
// line (ten bits a byte, 8N1). Some loops sleep only in whole milliseconds,
// rounded up: the look is taken at the last whole millisecond before the
// queue drains, and only a last fraction is waited for as it is. A late look
// idles the line; an early one costs one more look.
Micros NextLook(int bytes, BaudRate baud) {
  const Micros drain(static_cast<std::int64_t>(bytes) * 10 * 1'000'000 / static_cast<int>(baud));
  if (drain >= Ms(1)) return std::chrono::floor<std::chrono::milliseconds>(drain);
  return std::max(drain, Micros(50));
}

}  // namespace

int TMain_Form::ReadPiece(int waiting) {
  const int n = std::min(waiting, Rbuf_maxlen);
  int got = Comm1.Read(Rbuf, n);
  if (got < 0) got = 0;
  Rbuf[got] = 0;
  return got;
}

void TMain_Form::TransferFailed() {
  StatusDlg->HideDialog();
  Comm_Terminate();
  App.MessageBox(Msg_timeout, texts::kError, MsgIcon::Error);
}

void TMain_Form::ImageChanged() {
  StatusDlg->HideDialog();
  Comm_Terminate();
  App.MessageBox(Msg_timeout + "\r\n" + texts::kImageChanged, texts::kError, MsgIcon::Error);
}

void TMain_Form::Comm1Rx_phase9() {
  // Written over since Start (the version dialog may have waited long):
  // the TA is not erased for an image that will not be sent.
  if (!ImageAsChecked(*this)) {
    ImageChanged();
    return;
  }
  CommRbufClear();
  SendString("Y");
  Timer1.SetEnabled(false);
  Timer1.SetInterval(0);
  Timer1.SetInterval(kEraseSilenceMs);
  Timer1.SetEnabled(true);
  erase_tail_.clear();
  // Stars that never end in "COM" must not hold the erase open for ever.
  const Micros deadline = App.Loop().Now() + OverallLimit(kEraseSilenceMs);

  while (Comm_phase == 9) {
    bool more_waiting = false;
    if (const int waiting = Comm1.InputCount(); waiting > 0) {
      const int got = ReadPiece(waiting);
      if (got > 0) {
        // Another 15 s of silence from now; a read that takes nothing does
        // not hold the erase open.
        Timer1.SetEnabled(false);
        Timer1.SetEnabled(true);
        const std::string_view piece(reinterpret_cast<const char*>(Rbuf), static_cast<std::size_t>(got));
        // "COM" ends the erase in a read of more than 3 bytes, or when its
        // letters span two reads (a UART may split it anywhere).
        if ((got > 3 && Holds(piece, "COM")) || ComSpansSeam(erase_tail_, piece)) {
          EraseDone();
          return;
        }
        if (Holds(piece, "*")) {
          Erase_cnt += got;
          StatusDlg->SetProgress(static_cast<long long>(Erase_cnt) * 28);
        }
        erase_tail_ = LastBytes(erase_tail_ + Bytes(piece), 2);
        // More came in than the buffer holds: the rest wakes nobody, so it
        // is taken on the next turn without sleeping.
        more_waiting = got < waiting;
      }
    }
    if (more_waiting)
      App.ProcessMessages();
    else
      PumpUntil(deadline);
    if (Comm_phase != 9) return;  // ended under the loop (cancel)
    if (!Timer1.Enabled() || App.Loop().Now() >= deadline) {
      Tm_timeoutError();
      return;
    }
  }
}

void TMain_Form::EraseDone() {
  StatusDlg->SetProgress(100);
  Tm_timeout.SetInterval(0);
  Timer1.SetInterval(0);
  StatusDlg->SetCaption("バージョンアップ中");
  StatusDlg->SetStatus("ファームウェアファイルを転送中です。");
  // The image has been open since Start, so a file replaced or renamed
  // since changes nothing; one written over in place shows in its size or
  // header, and then nothing is sent: better an erased TA than the wrong
  // firmware in it.
  if (!ImageAsChecked(*this)) {
    ImageChanged();
    return;
  }
  StatusDlg->SetProgress(0);
  CommRbufClear();
  std::uint8_t header[10];
  header[0] = 0x41;
  std::memcpy(header + 1, Bpg_sadr, 4);
  std::memcpy(header + 5, Bpg_filesize, 4);
  header[9] = 0x0D;
  Comm1.Write(header, sizeof header);
  pending_len_ = 0;
  Comm_phase = 11;
  RearmTimer2(50);
}

void TMain_Form::Comm1Rx_phase11() {
  Timer1.SetEnabled(false);
  Timer1.SetInterval(kTransferSilenceMs);
  Timer1.SetEnabled(true);
  bool sending = true;
  verdict_tail_.clear();
  bool read_any = false;
  // The wait for the verdict has a limit as a whole, from the last block on:
  // a TA that talks without ever giving its verdict must not hold it open.
  Micros deadline = kForever;

  while (Comm_phase == 11) {
    // How the turn ends: a block drains or the modem lines hold the
    // transfer back (neither wakes the loop, so look again when the line
    // should have taken the block); bytes to read are already waiting (no
    // sleep at all); or sleep until something happens.
    bool poll_soon = false;
    bool at_once = false;
    if (sending) {
      sending = SendNextBlock();
      if (Comm_phase != 11) return;
      poll_soon = sending;
      at_once = !sending;  // the verdict may have come in while sending
      if (!sending) deadline = App.Loop().Now() + OverallLimit(kTransferSilenceMs);
    } else {
      const int waiting = Comm1.InputCount();
      // Reads of at least 7 bytes; once the stage has read something, a
      // shorter last piece is taken too, so that it is not stranded.
      if (waiting >= kVerdictMinRead || (waiting > 0 && read_any)) {
        const int got = ReadPiece(waiting);
        if (got > 0) {
          Timer1.SetEnabled(false);
          Timer1.SetEnabled(true);
          read_any = true;
          // The verdict is looked for across the seam of reads as well.
          const Bytes seen = verdict_tail_ + Bytes(reinterpret_cast<const char*>(Rbuf), static_cast<std::size_t>(got));
          if (Holds(seen, "LOADCOM")) {
            Loaded();
            return;
          }
          if (Holds(seen, "LOADERR")) {
            Comm_Terminate();
            StatusDlg->HideDialog();
            App.MessageBox(Msg_timeout, texts::kError, MsgIcon::Error);
            return;
          }
          verdict_tail_ = LastBytes(seen, 6);
          at_once = got < waiting;
        }
      }
    }
    if (at_once)
      App.ProcessMessages();
    else if (poll_soon)
      App.WaitMessage(next_look_);
    else
      PumpUntil(deadline);
    if (Comm_phase != 11) return;  // ended under the loop (cancel)
    if (!Timer1.Enabled() || App.Loop().Now() >= deadline) {
      Tm_timeoutError();
      return;
    }
  }
}

bool TMain_Form::SendNextBlock() {
  // Looking again before the bytes still queued can have gone out would
  // only cost a wake-up and an inquiry of the port.
  if (const int queued = Comm1.OutputCount(); queued > 0) {
    next_look_ = NextLook(queued, Comm1.Baud);
    return true;
  }
  next_look_ = kTransferPoll;
  if (Send_cnt < 1 && pending_len_ == 0) {
    Tm_timeout.SetInterval(0);
    Timer1.SetEnabled(false);  // the 35-second limit now guards the verdict
    Timer1.SetEnabled(true);
    Bpg_file.Close();
    return false;
  }
  if ((Comm1.Signals() & (csCTS | csDSR | csRing | csRLSD)) != (csCTS | csDSR)) return true;

  if (pending_len_ == 0) {
    // A block is read only once the previous one has gone out whole.
    const int n = Bpg_file.Read(Sbuf, static_cast<int>(std::min<std::int64_t>(kBlockSize, Send_cnt)));
    if (n <= 0) {
      // The image is shorter than its header said: never loop on it.
      TransferFailed();
      return true;
    }
    pending_from_ = 0;
    pending_len_ = n;
  }
  // The port may take only part of a block (CTS held off past the write
  // time-out): count what it took and send the rest first next time.
  const int written = std::max(0, Comm1.Write(Sbuf + pending_from_, pending_len_));
  if (written > 0) {
    // Only bytes the port took count as progress: a port that takes
    // nothing lets the 35-second limit run out.
    Timer1.SetEnabled(false);
    Timer1.SetEnabled(true);
    pending_from_ += written;
    pending_len_ -= written;
    Send_cnt -= written;
    StatusDlg->SetProgress(100 - Send_cnt * 100 / Bpg_size);
    Tm_timeout.SetInterval(0);
    Tm_timeout.SetInterval(kBlockTimeoutMs);
    next_look_ = NextLook(written, Comm1.Baud);
  }
  App.ProcessMessages();
  return true;
}

void TMain_Form::Loaded() {
  Comm1Close();
  Timer1.SetInterval(0);
  CommRbufClear();
  StatusDlg->Gauge1.SetVisible(false);
  StatusDlg->SetCancelEnabled(false);  // withdraws an open abort question too
  StatusDlg->SetCaption(texts::kRestarting);
  StatusDlg->SetStatus(texts::kRestartingMsg);
  StatusDlg->Lb_msg_2.SetVisible(true);
  Comm_phase = 13;
  App.ProcessMessages();
  Setuploop_cnt = 10;
  Setupwait_cnt = 0;
  Timer1.SetEnabled(false);
  Timer1.SetInterval(0);
  Timer1.SetEnabled(true);
  Timer2.SetInterval(30000);
  Timer2.SetEnabled(true);
}

}  // namespace tav
