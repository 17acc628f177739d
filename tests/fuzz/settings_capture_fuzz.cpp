// The settings capture: a listing of any length and shape collected into
// the settings buffer, then turned into the lines to play back. Nothing may
// land outside the buffer (the trailer included, at the capture limit), the
// list must be the listing less its final OK with the three modes forced and
// the trailer behind, and the playback must send exactly that list, line by
// line, ending with the trailer's two commands.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/ta_model.h"
#include "wait_checks.h"

namespace tav::fuzz {
namespace {

struct Script {
  std::vector<Piece> listing;
  int read_cap = 0;
  int fail_every = 0;
};

template <typename A>
void Visit(A& a, Script& s) {
  VisitPieces(a, s.listing, 40, 7000, 512, 40);
  a.Int(s.read_cap, 0, 600);
  a.Int(s.fail_every, 0, 8);
}

constexpr char kTrailer[] = "AT&W\rAT\\T99\r";

void Run(const Script& s) {
  Rig r;
  TMain_Form& m = r.main();
  m.Run.Comm_Terminate();
  m.Run.Link.Comm1Open();
  FUZZ_CHECK(m.Run.Link.Comm1_Open_flag);
  m.SetEnabled(false);
  m.Run.Task_flag = kTrue;
  // As phase 3 leaves it: the settings buffer active and empty.
  m.Run.Link.UseValbuf();
  m.Run.Link.CommRbufClear();
  m.Run.Comm_phase = Phase::CaptureSettings;
  r.device.read_cap = s.read_cap;
  r.device.fail_every = s.fail_every;

  WaitRun w;
  w.n = 6000;
  w.arrivals = r.Schedule(s.listing);
  w.began = r.loop.Now();
  w.result = m.Run.Link.WaitResponse(std::chrono::milliseconds(6000));
  w.ended = r.loop.Now();
  CheckWait(r, w);
  FUZZ_CHECK(m.Run.Link.Recv_cnt <= kCaptureMaxlen);
  if (!w.result) return;  // the run ends in the time-out handling; no phase 4

  const int got = m.Run.Link.Recv_cnt;
  const std::vector<std::uint8_t> before(m.Run.Link.Valbuf, m.Run.Link.Valbuf + kValbufSize);
  m.Run.CaptureSettings();

  FUZZ_CHECK(m.Run.GuardsIntact());
  FUZZ_CHECK(m.Run.Link.Rbuf == m.Run.Link.Buf && m.Run.Link.Rbuf_maxlen == kBufMaxlen && m.Run.Link.Recv_cnt == 0 && m.Run.Link.Buf[0] == 0);
  std::string list;
  if (got - 6 > 0) {
    list.assign(reinterpret_cast<const char*>(before.data()), static_cast<std::size_t>(got - 6));
    list += kTrailer;
    if (list[3] == '1') list[3] = '0';
    if (list[7] == '1') list[7] = '0';
    if (list[9] == '0') list[9] = '1';
  }
  FUZZ_CHECK(m.Run.Val_recvcnt == static_cast<int>(list.size()));
  FUZZ_CHECK(m.Run.Val_recvcnt <= kValbufSize);
  FUZZ_CHECK(std::memcmp(m.Run.Link.Valbuf, list.data(), list.size()) == 0);
  // Nothing behind the list changed.
  FUZZ_CHECK(std::memcmp(m.Run.Link.Valbuf + list.size(), before.data() + list.size(), kValbufSize - list.size()) == 0);

  // The playback, line by line: exactly the list, each line ending in its CR.
  r.line.SetOutputCapacity(1 << 20);  // no line waits for the wire here
  m.Run.Val_sendcnt = 0;
  std::vector<std::string> sent;
  for (;;) {
    m.Run.ConfRestor();
    if (m.Run.Send_cmd.empty()) break;
    sent.push_back(m.Run.Send_cmd);
    FUZZ_CHECK(sent.size() <= list.size());
  }
  std::string all;
  for (const std::string& line : sent) {
    FUZZ_CHECK(!line.empty() && line.back() == '\r' && line.find('\r') == line.size() - 1);
    all += line;
  }
  FUZZ_CHECK(all == list);
  if (!list.empty()) {
    FUZZ_CHECK(sent.size() >= 2 && sent.back() == "AT\\T99\r");
    const std::string& save = sent[sent.size() - 2];
    FUZZ_CHECK(save.size() >= 5 && save.compare(save.size() - 5, 5, "AT&W\r") == 0);
  }
  FUZZ_CHECK(m.Run.GuardsIntact());
}

std::vector<std::pair<std::string, Script>> Seeds() {
  const std::string ok = "\r\nOK\r\n";
  auto seed = [](std::vector<Piece> pieces) {
    Script s;
    s.listing = std::move(pieces);
    return s;
  };
  const std::string listing(sim::kDefaultListing);
  std::vector<std::pair<std::string, Script>> seeds = {
      {"default", seed({{20, listing + ok}})},
      {"only-ok", seed({{20, ok}})},
      {"twenty-bytes", seed({{20, "ATE1Q1V0X4&C1" + ok + "A"}})},
      {"modes-forced", seed({{20, "ATE1M1Q1V0X4\r\n" + ok}})},
      {"modes-kept", seed({{20, "ATE0M1Q0V1X4\r\n" + ok}})},
      {"shorter-than-ten", seed({{20, "ATE1" + ok}})},
      {"one-byte", seed({{20, "A" + ok}})},
      {"split-ok", seed({{20, listing + "\r\nO"}, {300, "K\r\n"}})},
      {"echoed", seed({{20, "AT&Vset\r"}, {50, listing}, {50, ok}})},
      {"with-nuls", seed({{20, std::string("ATE1\0M1Q0V1\r\n\0", 15) + ok}})},
      {"error", seed({{20, "\r\nERROR\r\n"}})},
      {"lf-lines", seed({{20, "\r\nE1 Q0 V1\r\nS0=0\r\n" + ok}})},
  };
  // Long listings: just under, at and past the capture limit.
  for (int total : {9000, 9995, 12000}) {
    Script big;
    std::string line = "ATS123=45\r\n";  // 11 bytes
    int k = 0;
    std::string body;
    while (static_cast<int>(body.size() + line.size()) <= total - 6) body += line, ++k;
    body.resize(static_cast<std::size_t>(total - 6), 'x');
    for (std::size_t at = 0; at < body.size(); at += 500) big.listing.push_back({10, body.substr(at, 500), 1});
    big.listing.push_back({10, ok, 1});
    seeds.emplace_back("listing-" + std::to_string(total), big);
  }
  Script repeated = seed({{20, "ATS100=1\r\n", 40}, {20, "ATS101=2\r\n", 40}, {20, ok, 1}});
  seeds.emplace_back("repeated-lines", repeated);
  Script flaky = seed({{20, listing + ok}});
  flaky.read_cap = 7;
  flaky.fail_every = 3;
  seeds.emplace_back("flaky-reads", flaky);
  return seeds;
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {})
