#include "procedure/scan.h"

#include "link/dialogue.h"
#include "link/ta_link.h"
#include "procedure/update_run.h"

namespace tav {

using namespace dialogue;

PortScan ScanPort(EventLoop& loop, SerialDevice& device, PortLocks* locks, const std::string& port, BaudRate baud) {
  PortScan scan;
  scan.port = port;
  TComPort com(device, locks);
  com.Port = port;
  com.Baud = baud;
  TTimer reply_timeout(loop, 0, false);
  TaLink link(loop, com, reply_timeout);
  if (!link.HoldPort()) {
    scan.outcome = PortScan::Outcome::Busy;
    scan.error = com.LastError();
    return scan;
  }
  link.Comm1Open();
  if (!link.Comm1_Open_flag) {
    scan.error = com.LastError();
    scan.outcome = scan.error && scan.error->kind() == PortErrorKind::Busy ? PortScan::Outcome::Busy
                                                                            : PortScan::Outcome::PortFailed;
    link.EndRun();
    return scan;
  }
  link.UseBuf();
  // Each command gets what the update gives it; the first that is not
  // answered ends the scan.
  auto ask = [&link](std::string_view command, Millis limit) {
    link.CommRbufClear();
    link.SendString(command);
    return link.WaitResponse(limit);
  };
  auto finish = [&](PortScan::Outcome outcome) {
    scan.outcome = outcome;
    link.EndRun();
    return scan;
  };
  if (!ask(kSetUpLine, kSilenceSetUp))
    return finish(link.Recv_cnt > 0 ? PortScan::Outcome::NotTa : PortScan::Outcome::Silent);
  if (!ask(kIdentify, kSilenceIdentify)) return finish(PortScan::Outcome::NotTa);
  if (link.ReplyContains(kProduct620))
    scan.ta.product.assign(kProduct620);
  else if (link.ReplyContains(kProduct597))
    scan.ta.product.assign(kProduct597);
  else
    return finish(PortScan::Outcome::NotTa);
  scan.ta.areas = link.ReplyContains(kTwoAreas) ? 2 : 1;
  if (!UpdateRun::ParseDeviceId(link.Rbuf, link.Recv_cnt, scan.ta.device_id)) return finish(PortScan::Outcome::NotTa);
  if (!ask(kAskVersion, kSilenceVersion) || link.Recv_cnt < kVersionReplyMin) return finish(PortScan::Outcome::NotTa);
  scan.ta.version.assign(reinterpret_cast<const char*>(link.Rbuf) + kVersionOffset, kVersionLength);
  return finish(PortScan::Outcome::Identified);
}

}  // namespace tav
