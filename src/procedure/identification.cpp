// Start of the update run and device identification: the end of the Start
// click and phases 1 to 3.
#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/ver_check.h"

namespace tav {
namespace {

constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kPortUnusable = "指定されたポートは使用できません。";
constexpr const char* kWrongProduct = "製品IDが異なっています。 製品を確認して下さい。";

// The reply to "AT\I\r" must be at least this long to hold the version.
constexpr int kVersionReplyMin = 25;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void TMain_Form::StartUpdateRun() {
  EndRun(false);  // the image stays open from its check to the transfer
  Comm1Open();
  if (!Comm1_Open_flag) {
    Comm_Terminate();
    App.MessageBox(kPortUnusable, texts::kError, MsgIcon::Error);
    return;
  }
  SetEnabled(false);
  Comm_phase = 1;
  CommRbufClear();
  Msg_timeout = kNoResponse;
  Msg_timeout2 = kBadResponse;
  SendString("ATE0Q0V1\\Q3\r");
  if (WaitResponse(5000))
    RearmTimer2(50);
  else
    WaitFailed();
}

void TMain_Form::Comm1Rx_phase1() {
  Comm_phase = 2;
  CommRbufClear();
  SendString("ATI3\\I1\r");
  if (!WaitResponse(3000)) {
    WaitFailed();
    return;
  }
  RearmTimer2(50);
  if (!ReplyContains("620") && !ReplyContains("597")) {
    Comm_Terminate();
    App.MessageBox(kWrongProduct, texts::kError, MsgIcon::Error);
  }
}

void TMain_Form::Comm1Rx_phase2() {
  DoubleFW_flag = ToBool32(ReplyContains("Firm area : 1"));
  Bytes id;
  if (!ParseDeviceId(Rbuf, Recv_cnt, id)) {
    Comm_Terminate();
    App.MessageBox(texts::kWrongFile, texts::kError, MsgIcon::Error);
    return;
  }
  Ta_id = id;
  Comm_phase = 3;
  CommRbufClear();
  SendString("AT\\I\r");
  if (WaitResponse(3000))
    RearmTimer2(50);
  else
    WaitFailed();
}

void TMain_Form::Comm1Rx_phase3() {
  if (Recv_cnt < kVersionReplyMin) {
    // The OK has come and nothing more will be read: a reply too short to
    // hold the version would leave the run stuck, so it ends here.
    Tm_timeoutError();
    return;
  }
  Comm_phase = 0;
  Ta_ver.assign(reinterpret_cast<const char*>(Rbuf) + 2, 4);
  VerCheckDlg->Lb_ver.SetCaption(AnsiToUtf8(Ta_ver));
  Tm_timeout.SetInterval(0);

  if (!IsCompatible(Ta_id, Ta_ver, Bpg_id, Bpg_ver)) {
    Comm_Terminate();
    App.MessageBox(texts::kWrongFile, texts::kError, MsgIcon::Error);
    return;
  }
  if (VerCheckDlg->ShowModal() != ModalResult::Ok) {
    Comm_Terminate();
    return;
  }
  UseValbuf();
  CommRbufClear();
  Comm_phase = 4;
  SendString("AT&Vset\r");
  if (WaitResponse(6000))
    RearmTimer2(50);
  else
    WaitFailed();
}

bool TMain_Form::ParseDeviceId(const std::uint8_t* reply, int n, Bytes& id) {
  const auto* r = reinterpret_cast<const char*>(reply);
  const std::string_view text(r, static_cast<std::size_t>(std::max(n, 0)));

  const auto blank = text.find("\r\n\r\n");
  if (blank == std::string_view::npos) return false;

  // The first word after the blank line.
  std::size_t q = blank + 4;
  while (q < text.size() && !(text[q] >= 0x21 && text[q] <= 0x7E)) ++q;
  if (q >= text.size()) return false;

  // The ID follows the first space behind that word; failing that, the
  // first space of the whole reply.
  std::size_t s = text.find(' ', q + 1);
  if (s == std::string_view::npos) s = text.find(' ');
  if (s == std::string_view::npos) return false;

  std::size_t end = s + 1;
  while (end < text.size() && text[end] != ' ' && text[end] != '\r') ++end;
  if (end - (s + 1) >= 16) return false;  // at most 15 bytes
  id.assign(text.substr(s + 1, end - (s + 1)));
  return true;
}

bool TMain_Form::IsCompatible(const Bytes& ta_id, const Bytes& ta_ver, const Bytes& bpg_id, const Bytes& bpg_ver) {
  if (ta_id == bpg_id) {
    // A missing 4th character is a non-digit that equals nothing.
    if (ta_ver.size() < 4 || bpg_ver.size() < 4) return false;
    const char t = ta_ver[3], b = bpg_ver[3];
    return IsDigit(t) ? IsDigit(b) : b == t;
  }
  if (ta_id == "RM630" && bpg_id == "RM650") return true;
  return ta_id.size() >= 4 && bpg_id.size() >= 4 &&
         ta_id.compare(ta_id.size() - 4, 4, bpg_id, bpg_id.size() - 4, 4) == 0;
}

}  // namespace tav
