// The serial link: opening with the port and speed chosen in the main
// window, closing, sending, clearing, and the receive step.
#include <algorithm>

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
  } catch (const std::exception&) {
    // A second close; its failure must not leave the flag set, or the port
    // could never be opened again and the window would stay disabled.
    try {
      Comm1.Close();
    } catch (const std::exception&) {
    }
  }
  Comm1_Open_flag = kFalse;
}

void TMain_Form::SendString(const Bytes& str) {
  if (str.empty()) return;
  Comm1.Write(str.data(), static_cast<int>(str.size()));
}

void TMain_Form::CommRbufClear() {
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
  // cleared the buffer during the last pump.
  const int room = std::max(0, Rbuf_maxlen - Recv_cnt);
  const int keep = std::min(n, room);
  int got = 0;
  if (keep > 0) {
    got = Comm1.Read(Rbuf + Recv_cnt, keep);
    if (got < 0) return false;
  }
  // What does not fit is read and dropped, so that a wait still ends by its
  // silence limit once the TA falls quiet.
  std::uint8_t sink[256];
  for (int left = n - keep; left > 0;) {
    const int r = Comm1.Read(sink, std::min(left, static_cast<int>(sizeof sink)));
    if (r <= 0) break;
    left -= r;
  }
  Recv_cnt += got;
  Rbuf[Recv_cnt] = 0;
  return true;
}

}  // namespace tav
