// The receive step under both waits: a TA's reply in pieces of any size and
// timing, with NULs, into either buffer, over a port whose reads may come in
// small bites or fail. Every wait must end, nothing may land outside the
// buffers, and the verdict must follow what was received.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wait_checks.h"

namespace tav::fuzz {
namespace {

struct Script {
  bool valbuf = false;
  bool prompt = false;
  int n = 3000;         // silence limit, ms
  bool slow = false;    // 38400 bit/s instead of 115200
  int start = 0;        // bytes already held (of `filler`), as under a resend
  std::string filler = "p";
  int read_cap = 0;
  int fail_every = 0;
  std::vector<Piece> pieces;
  // Something a handler does during the wait's pumps, `act_ms` after it began.
  enum Act { kNone, kResend, kCancel };
  int act = kNone;
  int act_ms = 0;
};

template <typename A>
void Visit(A& a, Script& s) {
  a.Bool(s.valbuf);
  a.Bool(s.prompt);
  a.Int(s.n, 1, 10000);
  a.Bool(s.slow);
  a.Int(s.start, 0, kValbufMaxlen);
  a.Str(s.filler, 1);
  a.Int(s.read_cap, 0, 300);
  a.Int(s.fail_every, 0, 8);
  VisitPieces(a, s.pieces, 48, 12000, 512, 40);
  a.Int(s.act, 0, 2);
  a.Int(s.act_ms, 0, 20000);
}

void Run(const Script& s) {
  Rig r;
  TMain_Form& m = r.main();
  m.CBox_bps.SetItemIndex(s.slow ? 0 : 1);
  m.Run.Link.Comm1Open();
  FUZZ_CHECK(m.Run.Link.Comm1_Open_flag);
  m.SetEnabled(false);
  m.Run.Comm_phase = Phase::Identify;
  m.Run.Task_flag = kTrue;  // as inside a step
  if (s.valbuf) m.Run.Link.UseValbuf();
  else m.Run.Link.UseBuf();
  m.Run.Link.CommRbufClear();

  WaitRun w;
  w.prompt = s.prompt;
  w.n = s.n;
  // Bytes held from before (never a NUL: the line drops those).
  w.filler = s.filler.empty() || s.filler[0] == '\0' ? 'p' : s.filler[0];
  w.start = std::min(s.start, m.Run.Link.Rbuf_maxlen);
  std::memset(m.Run.Link.Rbuf, w.filler, static_cast<std::size_t>(w.start));
  m.Run.Link.Rbuf[w.start] = 0;
  m.Run.Link.Recv_cnt = w.start;

  r.device.read_cap = s.read_cap;
  r.device.fail_every = s.fail_every;
  w.arrivals = r.Schedule(s.pieces);
  w.began = r.loop.Now();
  // The handler runs at the first dispatch after its moment, as a timer's does.
  bool acted = false;
  Micros acted_at{-1};
  std::size_t taken_then = 0;
  if (s.act != Script::kNone) {
    r.loop.ScheduleAfter(Ms(s.act_ms), [&] {
      r.loop.Post([&] {
        acted = true;
        acted_at = r.loop.Now();
        taken_then = r.device.taken.size();
        if (s.act == Script::kResend) m.Run.Link.CommRbufClear();  // the restore's resend empties the buffer
        else m.Run.Comm_Terminate();                          // a confirmed cancel
      });
    });
  }
  w.result = s.prompt ? m.Run.Link.WaitVerupPrompt(std::chrono::milliseconds(s.n)) : m.Run.Link.WaitResponse(std::chrono::milliseconds(s.n));
  w.ended = r.loop.Now();
  if (Tracing()) {
    std::fprintf(stderr, "%s(%d ms) from %d held bytes: %s at %lld ms, %d bytes kept, %d failed reads\n",
                 s.prompt ? "WaitVerupPrompt" : "WaitResponse", s.n, w.start, w.result ? "true" : "false",
                 static_cast<long long>(w.ended.count() / 1000), m.Run.Link.Recv_cnt, r.device.failed_reads);
    for (const auto& a : w.arrivals)
      std::fprintf(stderr, "  %zu bytes at %lld ms\n", a.second.size(), static_cast<long long>(a.first.count() / 1000));
    if (acted) std::fprintf(stderr, "  %s at %lld ms\n", s.act == Script::kResend ? "resend" : "cancel",
                            static_cast<long long>(acted_at.count() / 1000));
  }
  FUZZ_CHECK(m.Run.GuardsIntact());

  if (acted && s.act == Script::kCancel) {
    // Ended under the wait: it stops at once, with the link closed and untouched.
    FUZZ_CHECK(m.Run.Link.RunEndedInWait() && !w.result);
    FUZZ_CHECK(w.ended == acted_at);
    FUZZ_CHECK(!m.Run.Link.Comm1_Open_flag && !r.line.IsOpen() && m.Run.Comm_phase == Phase::Idle && !m.Run.Link.Timer1.Enabled());
    FUZZ_CHECK(r.device.taken.size() == taken_then);
    return;
  }
  FUZZ_CHECK(!m.Run.Link.RunEndedInWait());
  if (acted && acted_at == w.ended && r.device.taken.size() == taken_then) {
    // Emptied in the very pump that followed the last read: only what is safe.
    FUZZ_CHECK(m.Run.Link.Recv_cnt == 0 && m.Run.Link.Rbuf[0] == 0 && !m.Run.Link.Timer1.Enabled());
    return;
  }
  if (acted) {
    w.start = 0;
    w.taken_from = taken_then;
    w.exchange_began = acted_at;
  }
  CheckWait(r, w);
}

std::vector<std::pair<std::string, Script>> Seeds() {
  const std::string ok = "\r\nOK\r\n", err = "\r\nERROR\r\n";
  auto reply = [](bool valbuf, bool prompt, std::vector<Piece> pieces) {
    Script s;
    s.valbuf = valbuf;
    s.prompt = prompt;
    s.pieces = std::move(pieces);
    return s;
  };
  std::vector<std::pair<std::string, Script>> seeds = {
      {"mode-ok", reply(false, false, {{20, ok}})},
      {"identify", reply(false, false, {{20, "\r\nProduct: ISDN TA 620\r\nFirm area : 1\r\n\r\nID: RM620\r\n" + ok}})},
      {"version", reply(false, false, {{20, "\r\n1.00 2023/04/01\r\n" + ok}})},
      {"ok-split", reply(false, false, {{100, "\r\nO"}, {100, "K\r\n"}})},
      {"error", reply(false, false, {{20, err}})},
      {"error-then-ok", reply(false, false, {{20, err}, {100, ok}})},
      {"error-and-ok", reply(false, false, {{20, err + ok}})},
      {"bare-ok", reply(false, false, {{20, "OK\r\n"}})},
      {"silence", reply(false, false, {})},
      {"nuls", reply(false, false, {{20, std::string("\r\nO\0K\r\0\n", 8)}})},
      {"echo-listing-ok", reply(false, false, {{50, "AT\r"}, {2900, "\r\nx=1"}, {2900, ok}})},
      {"talkative", reply(false, false, {{1500, "a"}, {1500, "b"}, {1500, "c"}, {1500, "d"}, {1500, "e"}})},
      {"prompt", reply(false, true, {{20, "\r\nVersion up? Y/N\r\n" + ok}})},
      {"prompt-split", reply(false, true, {{100, "\r\nVersion up"}, {200, "? Y/N"}})},
      {"prompt-rm620", reply(false, true, {{20, "\r\nRM620\r\nErase? Y/N\r\n"}})},
      {"prompt-error", reply(false, true, {{20, err}})},
      {"listing", reply(true, false, {{20, "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n" + ok}})},
      {"overflow-buf", reply(false, false, {{10, std::string(100, 'A')}, {10, std::string(100, 'B')},
                                            {10, std::string(94, 'C') + ok}})},
      {"overflow-valbuf", reply(true, false, {{10, std::string(500, 'L'), 25}, {10, ok, 1}})},
  };
  // A long listing, in pieces of 400 bytes every 10 ms, past the capture limit.
  Script big = reply(true, false, {});
  for (int k = 0; k < 30; ++k) big.pieces.push_back(Piece{10, "ATS" + std::to_string(100 + k) + "=0\r\n", 40});
  big.pieces.push_back(Piece{10, ok, 1});
  seeds.emplace_back("listing-past-limit", big);
  Script resend = reply(false, false, {{20, ok}});
  resend.start = 9;
  resend.filler = "E";
  seeds.emplace_back("held-bytes", resend);
  Script flaky = reply(false, false, {{20, "\r\nProduct: ISDN TA 597\r\n"}, {5, ok}});
  flaky.read_cap = 3;
  flaky.fail_every = 2;
  seeds.emplace_back("flaky-reads", flaky);
  Script slow = reply(false, false, {{20, std::string(250, '*') + ok}});
  slow.slow = true;
  slow.n = 1;
  seeds.emplace_back("short-limit", slow);
  Script resent = reply(false, false, {{20, "\r\nERR"}, {1000, ok}});
  resent.act = Script::kResend;
  resent.act_ms = 500;
  seeds.emplace_back("resend-under-the-wait", resent);
  Script cancel = reply(true, false, {{20, "ATS0=0\r\n"}, {2000, ok}});
  cancel.act = Script::kCancel;
  cancel.act_ms = 1000;
  seeds.emplace_back("cancel-under-the-wait", cancel);
  return seeds;
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {})
