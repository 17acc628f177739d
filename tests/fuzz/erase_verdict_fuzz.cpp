// The reads from the update prompt to the loader's verdict: the prompt
// (phase 7), the TA's ID in the answer to "Y" (phase 8), the erase's stars
// and "COM" (phase 9) and "LOADCOM" or "LOADERR" after the payload (phase
// 11), each in pieces of any size and timing, with NULs. Every stage must
// end, by its reply or its time-out; nothing may land outside the buffers;
// a stage goes on only on its reply, and the payload goes out whole and
// unchanged behind a correct transfer header.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/image_header.h"
#include "procedure/texts.h"
#include "shell/status.h"
#include "sim/image_maker.h"

namespace tav::fuzz {
namespace {

struct Script {
  std::string prompt_reply;  // what the update-mode request's wait left
  std::string ta_id = "RM620";
  std::vector<Piece> confirm;  // the answer to the first "Y"
  std::vector<Piece> erase;    // after the second "Y"
  std::vector<Piece> verdict;  // after the last payload byte
  int payload = 50;
  int read_cap = 0;
  int fail_every = 0;
  // The user presses the status dialog's 中止 `cancel_ms` after the start
  // (0: never) and confirms with はい `confirm_ms` later.
  int cancel_ms = 0;
  int confirm_ms = 0;
};

template <typename A>
void Visit(A& a, Script& s) {
  a.Str(s.prompt_reply, 300);
  a.Str(s.ta_id, 16);
  VisitPieces(a, s.confirm, 6, 4000, 80, 4);
  VisitPieces(a, s.erase, 24, 20000, 300, 8);
  VisitPieces(a, s.verdict, 24, 40000, 300, 8);
  a.Int(s.payload, kImageTrailerSize + 1, 400);
  a.Int(s.read_cap, 0, 16);
  a.Int(s.fail_every, 0, 8);
  a.Int(s.cancel_ms, 0, 60000);
  a.Int(s.confirm_ms, 0, 5000);
}

std::string g_path;

constexpr const char* kNothing = "nothing received";
constexpr const char* kSomething = "something received";

// The TA's side: hears the host and answers each stage with its pieces.
class Loader : public SimLinePeer {
 public:
  Loader(Rig& r, const Script& s) : r_(r), s_(s) {}

  std::string heard;
  std::size_t taken_at_first_y = 0, taken_at_second_y = 0, taken_at_header = 0;
  std::vector<std::pair<Micros, std::string>> erase_arrivals, verdict_arrivals;
  std::size_t header_at = 0;  // heard.size() when the header began
  bool verdict_sent = false;

  void OnHostBytes(const std::uint8_t* data, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      heard.push_back(static_cast<char>(data[i]));
      const std::size_t n = heard.size();
      // What the host had taken when it wrote the byte (it is heard later).
      const auto& writes = r_.device.writes;
      if (n == 1) {
        taken_at_first_y = writes.at(0).taken_before;
        r_.Schedule(s_.confirm);
      } else if (n == 2) {
        taken_at_second_y = writes.at(1).taken_before;
        erase_arrivals = r_.Schedule(s_.erase);
      } else if (n == 3) {
        taken_at_header = writes.at(2).taken_before;
      } else if (n == 2 + 10 + static_cast<std::size_t>(s_.payload) && !verdict_sent) {
        verdict_sent = true;
        verdict_arrivals = r_.Schedule(s_.verdict);
      }
    }
  }

 private:
  Rig& r_;
  const Script& s_;
};

std::string ImagePath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (!tmp && ::access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
  return dir + "/tav-fuzz-loader-" + std::to_string(getpid());
}

// Whether the erase must end on a piece's "COM": the answer to the first
// "Y" all taken before the erase, every piece in time, no "COM" before that
// piece, and the piece read alone (its own moment, no byte cap, no more
// than a read takes), of more than 3 bytes, and the last one (later pieces
// would join the verdict's reads).
bool EraseMustEnd(const Script& s, const Loader& loader, std::size_t confirm_bytes) {
  if (s.read_cap != 0 || s.fail_every != 0) return false;
  if (loader.taken_at_second_y - loader.taken_at_first_y != confirm_bytes) return false;
  const auto& arrivals = loader.erase_arrivals;
  Micros total{0}, silent{0};  // silent: since the last piece with bytes (a piece of NULs is none)
  std::string before;
  for (std::size_t i = 0; i < s.erase.size(); ++i) {
    const Piece& p = s.erase[i];
    total += Ms(p.delay_ms);
    silent += Ms(p.delay_ms);
    if (silent > Ms(14000) || total > Ms(140000) || Holds(before, "COM")) return false;
    const std::string& bytes = arrivals[i].second;
    if (!bytes.empty()) silent = Micros(0);
    const bool alone = (i == 0 || p.delay_ms > 0) && (i + 1 == s.erase.size() || s.erase[i + 1].delay_ms > 0);
    if (alone && bytes.size() > 3 && bytes.size() <= kBufMaxlen && Holds(bytes, "COM")) return i + 1 == s.erase.size();
    before += bytes;
  }
  return false;
}

// Whether the verdict must be taken as a load: all of it in time, at least
// one read's worth, "LOADCOM" in it and no "LOADERR".
bool LoadMustComplete(const Script& s, const std::string& verdict) {
  if (s.read_cap != 0 || s.fail_every != 0) return false;
  // The silence ends only with a read: the first takes 7 bytes waiting,
  // later ones any.
  Micros total{0}, silent{0};
  std::size_t waiting = 0;
  bool read_any = false;
  for (const Piece& p : s.verdict) {
    total += Ms(p.delay_ms);
    silent += Ms(p.delay_ms);
    if (silent > Ms(34000) || total > Ms(340000)) return false;
    waiting += WithoutNuls(p.Sent()).size();
    if (waiting >= 7 || (read_any && waiting > 0)) {
      silent = Micros(0);
      read_any = true;
      waiting = 0;
    }
  }
  return verdict.size() >= 7 && Holds(verdict, "LOADCOM") && !Holds(verdict, "LOADERR");
}

void Run(const Script& s) {
  sim::ImageSpec image_spec;
  image_spec.payload_size = static_cast<std::size_t>(s.payload);
  image_spec.stamp = false;
  const std::string image = sim::MakeImage(image_spec);
  {
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()));
    ::close(fd);
  }

  Rig r;
  Loader loader(r, s);
  r.line.SetPeer(&loader);
  TMain_Form& m = r.main();
  TStatusDlg& status = r.windows->Status();
  m.Run.Comm_Terminate();
  m.Run.Bpg_filename = g_path;
  ReadImageHeader(m.Run);
  m.Run.Link.Comm1Open();
  FUZZ_CHECK(m.Run.Link.Comm1_Open_flag);
  m.SetEnabled(false);
  m.Run.Msg_timeout = kNothing;
  m.Run.Msg_timeout2 = kSomething;
  m.Run.Ta_id = s.ta_id;
  m.Run.Ta_ver = "1.00";
  // As a one-area TA's update-mode request leaves it: its reply in Buf.
  m.Run.Link.UseBuf();
  m.Run.Link.CommRbufClear();
  const std::string prompt = WithoutNuls(s.prompt_reply).substr(0, kBufMaxlen);
  std::memcpy(m.Run.Link.Buf, prompt.data(), prompt.size());
  m.Run.Link.Buf[prompt.size()] = 0;
  m.Run.Link.Recv_cnt = static_cast<int>(prompt.size());
  m.Run.Comm_phase = Phase::UpdatePrompt;
  r.device.read_cap = s.read_cap;
  r.device.fail_every = s.fail_every;
  m.Run.RearmTimer2(std::chrono::milliseconds(50));
  // Clicks come through the event loop, as the user's do.
  bool cancelled = false;
  std::size_t boxes_before_cancel = 0;
  if (s.cancel_ms > 0) {
    r.loop.ScheduleAfter(Ms(s.cancel_ms), [&] {
      r.loop.Post([&] { status.CancelBtn.Click(); });
      r.loop.ScheduleAfter(Ms(s.confirm_ms), [&] {
        r.loop.Post([&] {
          const Phase phase = m.Run.Comm_phase;
          boxes_before_cancel = r.ui.boxes.size();
          status.Bt_yes.Click();
          cancelled = phase != Phase::Idle && m.Run.Comm_phase == Phase::Idle;
        });
      });
    });
  }

  const bool ended = r.loop.RunUntil([&] { return m.Run.Comm_phase == Phase::LoadRestart || m.Run.Comm_phase == Phase::Idle; }, Ms(60LL * 60 * 1000));
  FUZZ_CHECK(ended);
  if (Tracing())
    std::fprintf(stderr, "phase %d, %zu bytes heard, %zu boxes%s%s, at %lld ms\n", PhaseNumber(m.Run.Comm_phase), loader.heard.size(),
                 r.ui.boxes.size(), r.ui.boxes.empty() ? "" : ": ", r.ui.boxes.empty() ? "" : r.ui.boxes[0].text.c_str(),
                 static_cast<long long>(r.loop.Now().count() / 1000));
  if (Tracing()) {
    auto dump = [](const char* what, const std::vector<Piece>& pieces) {
      for (const Piece& p : pieces) {
        std::string shown;
        for (char c : p.Sent()) {
          char hex[8];
          std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", static_cast<unsigned char>(c));
          shown += hex;
        }
        std::fprintf(stderr, "  %s +%d ms: \"%s\"\n", what, p.delay_ms, shown.c_str());
      }
    };
    dump("confirm", s.confirm);
    dump("erase", s.erase);
    dump("verdict", s.verdict);
    std::fprintf(stderr, "  payload %d, read cap %d, failing every %d\n", s.payload, s.read_cap, s.fail_every);
  }
  FUZZ_CHECK(m.Run.GuardsIntact());
  const std::string& taken = r.device.taken;
  std::size_t confirm_bytes = 0;
  for (const Piece& p : s.confirm) confirm_bytes += WithoutNuls(p.Sent()).size();

  // Phase 7 answers the prompt only when the request's reply held it.
  const bool answered = loader.heard.size() >= 1;
  FUZZ_CHECK(answered == (prompt.size() >= 15 && Holds(prompt, "Version up? Y/N")));
  if (answered) FUZZ_CHECK(loader.heard[0] == 'Y');
  // Phase 8 lets the erase begin only on the TA's ID in the answer.
  const bool erasing = loader.heard.size() >= 2;
  if (erasing) {
    FUZZ_CHECK(loader.heard[1] == 'Y');
    const std::string confirm =
        taken.substr(loader.taken_at_first_y, loader.taken_at_second_y - loader.taken_at_first_y).substr(0, kBufMaxlen);
    FUZZ_CHECK(!s.ta_id.empty() && confirm.size() >= 11 && Holds(confirm, s.ta_id));
  }
  // The transfer begins only after "COM".
  const bool sent = loader.heard.size() >= 3;
  if (sent) {
    const std::string erase = taken.substr(loader.taken_at_second_y, loader.taken_at_header - loader.taken_at_second_y);
    FUZZ_CHECK(Holds(erase, "COM"));
    // The header, then the payload unchanged; nothing else.
    std::string header = "A";
    header.append(reinterpret_cast<const char*>(m.Run.Bpg_sadr), 4);
    const auto announced = static_cast<std::uint32_t>(s.payload - kImageTrailerSize);
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((announced >> shift) & 0xFF);
    header += '\r';
    const std::string expected = header + sim::PayloadOf(image);
    const std::string transfer = loader.heard.substr(2);
    FUZZ_CHECK(expected.compare(0, transfer.size(), transfer) == 0);
    FUZZ_CHECK(std::memcmp(m.Run.Bpg_sadr, "\x00\x01\xA0\x00", 4) == 0);
  } else if (erasing && !cancelled && EraseMustEnd(s, loader, confirm_bytes)) {
    FUZZ_CHECK(!"the erase's \"COM\" was not taken");
  }

  if (cancelled) {
    // Ended by the user: nothing more on the line, everything closed; no
    // message but the one that says the TA's program is gone, once the
    // transfer (and with it the erase) had begun.
    FUZZ_CHECK(boxes_before_cancel == 0 && r.ui.boxes.size() <= 1);
    if (!r.ui.boxes.empty()) FUZZ_CHECK(r.ui.boxes[0].text == texts::kAbortedErased && answered);
    if (sent) FUZZ_CHECK(r.ui.boxes.size() == 1);
    FUZZ_CHECK(m.Run.Comm_phase == Phase::Idle && m.Enabled() && !m.Run.Link.Comm1_Open_flag && !r.line.IsOpen() && !m.Run.Bpg_file.IsOpen());
    FUZZ_CHECK(!status.Visible());
  } else if (m.Run.Comm_phase == Phase::LoadRestart) {
    FUZZ_CHECK(r.ui.boxes.empty());
    FUZZ_CHECK(loader.verdict_sent && loader.heard.size() == 2 + 10 + static_cast<std::size_t>(s.payload));
    FUZZ_CHECK(Holds(taken.substr(loader.taken_at_header), "LOADCOM"));
    FUZZ_CHECK(!m.Run.Link.Comm1_Open_flag && !r.line.IsOpen());
    FUZZ_CHECK(!status.CancelBtn.Enabled());
    FUZZ_CHECK(!m.Run.Bpg_file.IsOpen());
  } else {
    // One message, the window usable again, the port and the image closed.
    FUZZ_CHECK(r.ui.boxes.size() == 1);
    const std::string& text = r.ui.boxes[0].text;
    if (erasing) FUZZ_CHECK(text == texts::kVerupFailed);
    else FUZZ_CHECK(text == kNothing || text == kSomething);
    FUZZ_CHECK(m.Enabled() && !m.Run.Link.Comm1_Open_flag && !m.Run.Bpg_file.IsOpen());
    FUZZ_CHECK(!status.Visible());
    if (loader.verdict_sent) {
      std::string verdict;
      for (const auto& a : loader.verdict_arrivals) verdict += a.second;
      if (EraseMustEnd(s, loader, confirm_bytes) && LoadMustComplete(s, verdict))
        FUZZ_CHECK(!"the verdict's \"LOADCOM\" was not taken");
    }
  }
  r.line.SetPeer(nullptr);
}

std::vector<std::pair<std::string, Script>> Seeds() {
  const std::string prompt = "\r\nVersion up? Y/N\r\n";
  auto seed = [&](std::vector<Piece> erase, std::vector<Piece> verdict) {
    Script s;
    s.prompt_reply = prompt;
    s.confirm = {{20, "\r\nRM620\r\nErase? Y/N\r\n"}};
    s.erase = std::move(erase);
    s.verdict = std::move(verdict);
    return s;
  };
  const Piece com{1000, "\r\nCOM\r\n"};
  const Piece loadcom{300, "\r\nLOADCOM\r\n"};
  std::vector<std::pair<std::string, Script>> seeds = {
      {"loaded", seed({{500, "*"}, {500, "*"}, {500, "*"}, com}, {loadcom})},
      {"loaderr", seed({com}, {{300, "\r\nLOADERR\r\n"}})},
      {"stars-count-bytes", seed({{100, "*ab"}, {100, "*cd"}, com}, {loadcom})},
      {"three-byte-com", seed({{100, "*ab"}, {1000, "COM"}}, {})},
      {"com-with-star", seed({{1000, "*COM"}}, {loadcom})},
      {"com-split", seed({{1000, "*\r\nCO"}, {50, "M\r\n"}}, {loadcom})},
      {"com-one-letter-a-read", seed({{1000, "C"}, {50, "O"}, {50, "M"}}, {loadcom})},
      {"erase-silent", seed({}, {})},
      {"erase-late", seed({{16000, "\r\nCOM\r\n"}}, {loadcom})},
      {"verdict-split", seed({com}, {{300, "\r\nLOAD"}, {50, "COM\r\n"}})},
      {"verdict-six-bytes", seed({com}, {{300, "LOADCO"}})},
      {"verdict-seven-bytes", seed({com}, {{300, "LOADCOM"}})},
      {"verdict-with-nuls", seed({com}, {{300, std::string("\r\nLOAD\0COM\r\n", 12)}})},
      {"verdict-late", seed({com}, {{36000, "\r\nLOADCOM\r\n"}})},
      {"verdict-chatter", seed({com}, {{300, "\r\nbusy\r\n", 8}, {300, "\r\nLOADCOM\r\n"}})},
      {"erase-then-more", seed({com, {10, "\r\nLOADERR\r\n"}}, {loadcom})},
  };
  Script no_prompt = seed({com}, {loadcom});
  no_prompt.prompt_reply = "\r\nRM620\r";
  seeds.emplace_back("prompt-missing", no_prompt);
  Script no_id = seed({com}, {loadcom});
  no_id.confirm = {{20, "\r\nRM597\r\nErase? Y/N\r\n"}};
  seeds.emplace_back("other-id", no_id);
  Script empty_id = seed({com}, {loadcom});
  empty_id.ta_id = "";
  seeds.emplace_back("empty-id", empty_id);
  Script whole = seed({com}, {loadcom});
  whole.payload = 101;
  seeds.emplace_back("payload-101", whole);
  Script tiny = seed({com}, {loadcom});
  tiny.payload = kImageTrailerSize + 1;
  seeds.emplace_back("payload-5", tiny);
  Script cancel_erase = seed({{500, "*"}, {500, "*"}, com}, {loadcom});
  cancel_erase.cancel_ms = 700;
  cancel_erase.confirm_ms = 100;
  seeds.emplace_back("cancel-in-the-erase", cancel_erase);
  Script cancel_transfer = seed({com}, {{5000, "\r\nLOADCOM\r\n"}});
  cancel_transfer.payload = 300;
  cancel_transfer.cancel_ms = 1225;
  cancel_transfer.confirm_ms = 5;
  seeds.emplace_back("cancel-in-the-transfer", cancel_transfer);
  Script cancel_verdict = seed({com}, {{5000, "\r\nLOADCOM\r\n"}});
  cancel_verdict.cancel_ms = 3000;
  cancel_verdict.confirm_ms = 1000;
  seeds.emplace_back("cancel-before-the-verdict", cancel_verdict);
  Script flaky = seed({{500, "*"}, com}, {loadcom});
  flaky.read_cap = 2;
  flaky.fail_every = 3;
  seeds.emplace_back("flaky-reads", flaky);
  return seeds;
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {
  tav::fuzz::g_path = tav::fuzz::ImagePath();
  std::atexit([] { ::unlink(tav::fuzz::g_path.c_str()); });
})
