// Start of the update run and device identification: the end of the Start
// click and phases 1 to 3.
#include <optional>
#include <string_view>

#include "link/dialogue.h"
#include "procedure/identity.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"

namespace tav {
namespace {

using namespace dialogue;
using texts::kBadResponse;
using texts::kNoResponse;
using texts::kPortUnusable;
using texts::kWrongProduct;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void UpdateRun::StartUpdateRun() {
  EndRun(false);  // the image stays open from its check to the transfer
  // Held from here to the end, through the restarts' closes: no other run
  // of ours may take the TA meanwhile.
  if (!HoldPort()) return;
  Link.Comm1Open();
  if (!Link.Comm1_Open_flag) {
    EndWith({RunResult::Failed, kPortUnusable, BoxCause::PortRefused});
    return;
  }
  View.UnderWay(true);
  Comm_phase = Phase::Identify;
  Link.CommRbufClear();
  Msg_timeout = kNoResponse;
  Msg_timeout2 = kBadResponse;
  Link.SendString(kSetUpLine);
  if (Link.WaitResponse(kSilenceSetUp))
    RearmTimer2(kNextStep);
  else
    WaitFailed();
}

void UpdateRun::Comm1Rx_phase1() {
  Comm_phase = Phase::ReadId;
  Link.CommRbufClear();
  Link.SendString(kIdentify);
  if (!Link.WaitResponse(kSilenceIdentify)) {
    WaitFailed();
    return;
  }
  RearmTimer2(kNextStep);
  const std::string_view product = ProductIn(Link.Reply());
  if (!product.empty())
    Ta_product.assign(product);
  else
    EndWith({RunResult::Failed, kWrongProduct});
}

void UpdateRun::Comm1Rx_phase2() {
  DoubleFW_flag = ToBool32(AreaCountIn(Link.Reply()) == 2);
  Bytes id;
  if (!ParseDeviceId(Link.Rbuf, Link.Recv_cnt, id)) {
    EndWith({RunResult::Failed, texts::kWrongFile});
    return;
  }
  Ta_id = id;
  Comm_phase = Phase::ReadVersion;
  Link.CommRbufClear();
  Link.SendString(kAskVersion);
  if (Link.WaitResponse(kSilenceVersion))
    RearmTimer2(kNextStep);
  else
    WaitFailed();
}

void UpdateRun::Comm1Rx_phase3() {
  const std::optional<Bytes> version = VersionIn(Link.Reply());
  if (!version) {
    // The OK has come and nothing more will be read: a reply too short to
    // hold the version would leave the run stuck, so it ends here.
    Tm_timeoutError();
    return;
  }
  Comm_phase = Phase::Idle;
  Ta_ver = *version;
  Tm_timeout.SetInterval(0);

  View.TaIdentified(Ta());
  if (!IsCompatible(Ta_id, Ta_ver, Bpg_id, Bpg_ver)) {
    EndWith({RunResult::Failed, texts::kWrongFile});
    return;
  }
  if (!View.ConfirmVersions(VersionPair{Ta_ver, Bpg_ver})) {
    Comm_Terminate();
    Report({RunResult::Declined, {}});
    return;
  }
  Link.UseValbuf();
  Link.CommRbufClear();
  Comm_phase = Phase::CaptureSettings;
  Link.SendString(kListSettings);
  if (Link.WaitResponse(kSilenceListSettings))
    RearmTimer2(kNextStep);
  else
    WaitFailed();
}

bool UpdateRun::IsCompatible(const Bytes& ta_id, const Bytes& ta_ver, const Bytes& bpg_id, const Bytes& bpg_ver) {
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
