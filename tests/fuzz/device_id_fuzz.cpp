// The device-ID parse and the compatibility rule: each must agree with a
// plain reading of its rule, the parse must look at no byte past the
// reply, and phases 2 and 3 must act on them as they say (the TA's ID, its
// version, the version question only for an image that fits).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "procedure/identity.h"
#include "procedure/texts.h"
#include "shell/ver_check.h"

namespace tav::fuzz {
namespace {

struct Script {
  std::string identity;  // the reply to "ATI3\I1\r" as received
  std::string ta_ver, bpg_id, bpg_ver;
  std::string other_id;  // a TA ID for the rule when the parse rejects
  bool run_phases = false;
  std::vector<Piece> version_reply;  // to "AT\I\r"
  bool answer_yes = true;
};

template <typename A>
void Visit(A& a, Script& s) {
  a.Str(s.identity, 400);
  a.Str(s.ta_ver, 6);
  a.Str(s.bpg_id, 13);
  a.Str(s.bpg_ver, 6);
  a.Str(s.other_id, 17);
  a.Bool(s.run_phases);
  VisitPieces(a, s.version_reply, 4, 4000, 120, 4);
  a.Bool(s.answer_yes);
}

// The parse as its rule reads, index by index.
bool ReferenceParse(const std::string& r, std::string& id) {
  const std::size_t n = r.size();
  std::size_t p = std::string::npos;
  for (std::size_t i = 0; i + 3 < n; ++i)
    if (r[i] == '\r' && r[i + 1] == '\n' && r[i + 2] == '\r' && r[i + 3] == '\n') {
      p = i + 4;
      break;
    }
  if (p == std::string::npos) return false;
  std::size_t q = p;
  auto word = [](char c) { return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E; };
  while (q < n && !word(r[q])) ++q;
  if (q >= n) return false;
  std::size_t s = n;
  for (std::size_t i = q + 1; i < n; ++i)
    if (r[i] == ' ') {
      s = i;
      break;
    }
  if (s == n)
    for (std::size_t i = 0; i < n; ++i)
      if (r[i] == ' ') {
        s = i;
        break;
      }
  if (s == n) return false;
  std::string out;
  for (std::size_t i = s + 1; i < n && r[i] != ' ' && r[i] != '\r'; ++i) {
    out += r[i];
    if (out.size() >= 16) return false;
  }
  id = out;
  return true;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The rule as it reads; a version without a 4th character fits nothing.
bool ReferenceFits(const std::string& ta_id, const std::string& ta_ver, const std::string& bpg_id,
                   const std::string& bpg_ver) {
  if (ta_id == bpg_id) {
    if (ta_ver.size() < 4 || bpg_ver.size() < 4) return false;
    return Digit(ta_ver[3]) ? Digit(bpg_ver[3]) : bpg_ver[3] == ta_ver[3];
  }
  if (ta_id == "RM630" && bpg_id == "RM650") return true;
  if (ta_id.size() < 4 || bpg_id.size() < 4) return false;
  return ta_id.substr(ta_id.size() - 4) == bpg_id.substr(bpg_id.size() - 4);
}

void CheckPure(const Script& s, bool& parsed, std::string& ref_id) {
  // Exactly the reply's bytes on the heap: a look past them is caught.
  const std::size_t n = s.identity.size();
  std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[n == 0 ? 1 : n]);
  std::memcpy(reply.get(), s.identity.data(), n);
  Bytes id = "unchanged";
  parsed = ParseDeviceId(reply.get(), static_cast<int>(n), id);
  ref_id.clear();
  FUZZ_CHECK(parsed == ReferenceParse(s.identity, ref_id));
  if (parsed) {
    FUZZ_CHECK(id == ref_id);
    FUZZ_CHECK(id.size() <= 15 && id.find(' ') == Bytes::npos && id.find('\r') == Bytes::npos);
  } else {
    FUZZ_CHECK(id == "unchanged");
  }
  const std::string ta_id = parsed ? ref_id : s.other_id;
  FUZZ_CHECK(UpdateRun::IsCompatible(ta_id, s.ta_ver, s.bpg_id, s.bpg_ver) ==
             ReferenceFits(ta_id, s.ta_ver, s.bpg_id, s.bpg_ver));
  // An image always fits a TA of its own ID and version.
  if (s.bpg_ver.size() >= 4) FUZZ_CHECK(UpdateRun::IsCompatible(s.bpg_id, s.bpg_ver, s.bpg_id, s.bpg_ver));
}

// Phases 2 and 3 on the window, the identification reply as the wait left it.
void RunPhases(const Script& s, bool parsed, const std::string& ref_id) {
  const std::string identity = WithoutNuls(s.identity).substr(0, kBufMaxlen);
  bool parsed_here = false;
  std::string id_here;
  parsed_here = ReferenceParse(identity, id_here);

  Rig r;
  TMain_Form& m = r.main();
  m.Run.Comm_Terminate();
  m.Run.Link.Comm1Open();
  FUZZ_CHECK(m.Run.Link.Comm1_Open_flag);
  m.SetEnabled(false);
  m.Run.Bpg_id = s.bpg_id;
  m.Run.Bpg_ver = s.bpg_ver;
  m.Run.Msg_timeout = "nothing";
  m.Run.Msg_timeout2 = "something";
  std::memcpy(m.Run.Link.Buf, identity.data(), identity.size());
  m.Run.Link.Buf[identity.size()] = 0;
  m.Run.Link.Recv_cnt = static_cast<int>(identity.size());
  m.Run.Comm_phase = Phase::ReadId;
  bool asked = false;
  r.ui.on_modal = [&](TForm&) {
    asked = true;
    return s.answer_yes ? ModalResult::Ok : ModalResult::Cancel;
  };
  const auto arrivals = r.Schedule(s.version_reply);
  m.Run.Timer2Timer();  // phase 2: the parse, then "AT\I\r" and its wait

  if (!parsed_here) {
    FUZZ_CHECK(m.Run.Comm_phase == Phase::Idle && !m.Run.Link.Comm1_Open_flag && m.Enabled());
    FUZZ_CHECK(r.ui.boxes.size() == 1 && r.ui.boxes[0].text == texts::kWrongFile);
    return;
  }
  FUZZ_CHECK(m.Run.Ta_id == id_here);
  FUZZ_CHECK(m.Run.DoubleFW_flag == ToBool32(Holds(identity, "Firm area : 1")));
  if (m.Run.Comm_phase != Phase::ReadVersion) {
    // The version's wait failed: the time-out handling ended the run.
    FUZZ_CHECK(m.Run.Comm_phase == Phase::Idle && r.ui.boxes.size() == 1 && m.Enabled());
    return;
  }
  const int got = m.Run.Link.Recv_cnt;
  const std::string reply(reinterpret_cast<const char*>(m.Run.Link.Buf), static_cast<std::size_t>(got));
  m.Run.Timer2Timer();  // phase 3
  FUZZ_CHECK(m.Run.GuardsIntact());
  if (got < 25) {
    FUZZ_CHECK(!asked && m.Run.Comm_phase == Phase::Idle && r.ui.boxes.size() == 1);
    return;
  }
  FUZZ_CHECK(m.Run.Ta_ver == reply.substr(2, 4));
  const bool fits = ReferenceFits(m.Run.Ta_id, m.Run.Ta_ver, s.bpg_id, s.bpg_ver);
  FUZZ_CHECK(asked == fits);
  if (!fits) {
    FUZZ_CHECK(m.Run.Comm_phase == Phase::Idle && r.ui.boxes.size() == 1 && r.ui.boxes[0].text == texts::kWrongFile);
  } else if (!s.answer_yes) {
    FUZZ_CHECK(m.Run.Comm_phase == Phase::Idle && r.ui.boxes.empty());
  } else {
    // "AT&Vset\r" went out with the settings buffer active; only what is
    // left of the version's pieces may answer it.
    FUZZ_CHECK(m.Run.Link.Rbuf == m.Run.Link.Valbuf);
    FUZZ_CHECK((m.Run.Comm_phase == Phase::Idle && r.ui.boxes.size() == 1) || (m.Run.Comm_phase == Phase::CaptureSettings && r.ui.boxes.empty()));
  }
  (void)parsed;
  (void)ref_id;
  (void)arrivals;
}

void Run(const Script& s) {
  bool parsed = false;
  std::string ref_id;
  CheckPure(s, parsed, ref_id);
  if (s.run_phases) RunPhases(s, parsed, ref_id);
}

std::vector<std::pair<std::string, Script>> Seeds() {
  const std::string ok = "\r\nOK\r\n";
  auto seed = [&](std::string identity, std::string ta_ver, std::string bpg_id, std::string bpg_ver,
                  bool phases) {
    Script s;
    s.identity = std::move(identity);
    s.ta_ver = std::move(ta_ver);
    s.bpg_id = std::move(bpg_id);
    s.bpg_ver = std::move(bpg_ver);
    s.run_phases = phases;
    s.version_reply = {{20, "\r\n" + s.ta_ver + " 2023/04/01\r\n" + ok}};
    return s;
  };
  const std::string two = "\r\nProduct: ISDN TA 620\r\nFirm area : 1\r\n\r\nID: RM620\r\n" + ok;
  const std::string one = "\r\nProduct: ISDN TA 597\r\nFirm area : 0\r\n\r\nID: RM597\r\n" + ok;
  std::vector<std::pair<std::string, Script>> seeds = {
      {"two-areas", seed(two, "1.00", "RM620", "1.01", true)},
      {"one-area", seed(one, "1.00", "RM597", "1.01", true)},
      {"letter-version", seed(two, "1.0a", "RM620", "1.1a", true)},
      {"letter-mismatch", seed(two, "1.0a", "RM620", "1.1b", true)},
      {"rm630-rm650", seed("\r\nProduct: ISDN TA 620\r\n\r\nID: RM630\r\n" + ok, "2.00", "RM650", "2.10", true)},
      {"last-four", seed("\r\n\r\nID XRM620\r\n" + ok, "1.00", "RM620", "1.01", true)},
      {"words", seed("\r\n\r\nAB RM620 XY\r\n" + ok, "1.00", "RM620", "1.01", false)},
      {"fallback-space", seed("ID 620\r\n\r\nABCDEFG", "1.00", "620", "1.01", false)},
      {"id-15", seed("\r\n\r\nID: ABCDEFGHIJKLMNO\r\n", "1.00", "ABCDEFGHIJKLMNO", "1.01", false)},
      {"id-16", seed("\r\n\r\nID: ABCDEFGHIJKLMNOP\r\n", "1.00", "ABCDEFGHIJKLMNOP", "1.01", false)},
      {"no-blank-line", seed("\r\nProduct: ISDN TA 620\r\nID: RM620\r\n" + ok, "1.00", "RM620", "1.01", true)},
      {"empty-id", seed("\r\n\r\nID: \r\n", "1.00", "", "1.01", true)},
      {"nothing-after-blank", seed("\r\n\r\n \x01\x7f", "1.00", "RM620", "1.01", false)},
      {"short-version", seed(two, "1.0", "RM620", "1.0", true)},
  };
  Script shorter = seed(two, "1.00", "RM620", "1.01", true);
  shorter.version_reply = {{20, "\r\n1.00\r\n" + ok}};
  seeds.emplace_back("version-reply-short", shorter);
  Script no = seed(two, "1.00", "RM620", "1.01", true);
  no.answer_yes = false;
  seeds.emplace_back("answered-no", no);
  return seeds;
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {})
