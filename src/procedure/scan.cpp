#include "procedure/scan.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "link/dialogue.h"
#include "link/ta_link.h"
#include "procedure/identity.h"

namespace tav {

using namespace dialogue;

PortScan PortScanner::Scan(const std::string& port) {
  PortScan scan;
  scan.port = port;
  if (stopped_) {
    scan.outcome = PortScan::Outcome::Stopped;
    return scan;
  }
  TComPort com(device_, locks_, ports_);
  com.Port = port;
  com.Baud = baud_;
  TTimer reply_timeout(loop_, 0, false);
  TaLink link(loop_, com, reply_timeout);
  struct InHand {
    PortScanner& scanner;
    ~InHand() { scanner.in_hand_ = nullptr; }
  } in_hand{*this};
  in_hand_ = &link;
  auto finish = [&](PortScan::Outcome outcome) {
    scan.outcome = stopped_ ? PortScan::Outcome::Stopped : outcome;
    link.EndRun();
    return scan;
  };
  auto port_outcome = [&] {
    scan.error = com.LastError();
    return scan.error && scan.error->kind() == PortErrorKind::Busy ? PortScan::Outcome::Busy
                                                                  : PortScan::Outcome::PortFailed;
  };
  if (!link.HoldPort()) return finish(port_outcome());
  link.Comm1Open();
  if (!link.Comm1_Open_flag) return finish(port_outcome());
  link.UseBuf();
  // Each command gets what the update gives it, and as a whole no more than
  // that; the first that is not answered ends the scan.
  auto ask = [&link](std::string_view command, Millis limit) {
    link.CommRbufClear();
    link.SendString(command);
    return link.WaitResponse(limit, limit);
  };
  try {
    if (!ask(kSetUpLine, kSilenceSetUp))
      return finish(link.Recv_cnt > 0 ? PortScan::Outcome::NotTa : PortScan::Outcome::Silent);
    if (!ask(kIdentify, kSilenceIdentify)) return finish(PortScan::Outcome::NotTa);
    scan.ta.product.assign(ProductIn(link.Reply()));
    if (scan.ta.product.empty()) return finish(PortScan::Outcome::NotTa);
    scan.ta.areas = AreaCountIn(link.Reply());
    if (!ParseDeviceId(link.Rbuf, link.Recv_cnt, scan.ta.device_id)) return finish(PortScan::Outcome::NotTa);
    if (!ask(kAskVersion, kSilenceVersion)) return finish(PortScan::Outcome::NotTa);
    std::optional<Bytes> version = VersionIn(link.Reply());
    if (!version) return finish(PortScan::Outcome::NotTa);
    scan.ta.version = std::move(*version);
  } catch (const PortError& e) {
    // The port failed or went away while it was asked: its own line, and
    // the next port is asked.
    scan.error = e;
    return finish(PortScan::Outcome::PortFailed);
  } catch (const std::runtime_error& e) {
    scan.error = PortError(PortErrorKind::Failed, port + ": " + e.what());
    return finish(PortScan::Outcome::PortFailed);
  }
  return finish(PortScan::Outcome::Identified);
}

void PortScanner::Stop() {
  stopped_ = true;
  if (in_hand_) in_hand_->EndRun();
}

PortScan ScanPort(EventLoop& loop, SerialDevice& device, PortLocks* locks, const std::string& port, BaudRate baud,
                  PortDirectory* ports) {
  return PortScanner(loop, device, locks, ports, baud).Scan(port);
}

}  // namespace tav
