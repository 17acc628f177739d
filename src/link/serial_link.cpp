// The serial link: opening with the port and speed chosen in the main
// window, closing, sending, clearing, and the receive step.
#include <algorithm>
#include <cstdint>

#include "shell/main_form.h"

namespace tav {

void TMain_Form::Comm1Open() {
  if (Comm1_Open_flag) return;
  Comm1.Baud = CBox_bps.ItemIndex() == 0 ? BaudRate::br38400 : BaudRate::br115200;
  Comm1.Port = CBox_com.Text();
  try {
    Comm1.Open();
    Comm1_Open_flag = kTrue;
  } catch (const std::exception&) {
    Comm1_Open_flag = kFalse;
  }
}

void TMain_Form::Comm1Close() {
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

void TMain_Form::SendString(const Bytes& str) {
  if (str.empty()) return;
  Comm1.Write(str.data(), static_cast<int>(str.size()));
}

void TMain_Form::CommRbufClear() {
  ++exchange_serial_;  // what comes next answers a new command
  Tm_timeout.SetInterval(0);
  Recv_cnt = 0;
  Rbuf[0] = 0;
}

bool TMain_Form::ReplyContains(std::string_view pattern) const {
  const std::string_view reply(reinterpret_cast<const char*>(Rbuf), static_cast<std::size_t>(Recv_cnt));
  return reply.find(pattern) != std::string_view::npos;
}

bool TMain_Form::ReceiveStep() {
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

}  // namespace tav
