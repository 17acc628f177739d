// A randomized soak on virtual time: whole update runs against the
// simulated TA, with trouble drawn at random for every exchange (silence,
// ERROR, garbage, split, trickled or doubled replies, NULs, overlong
// replies, a babbling TA, late replies), for the line during the transfer,
// for the restarts (fast, slow, never), for the device vanishing or being
// switched off and on, and for the user cancelling or declining. Whatever
// was drawn, every run must end and leave everything as the procedure says.
// Two troubles come from the machine around the run: another program of
// ours starting a second run on the same port while the first goes on (it
// must be refused at once, and the first go on alone), and Ctrl-\ (SIGQUIT)
// delivered to the process, taken through the terminal's interrupt source
// as Ctrl-C is (on POSIX; it must never end the process).
//
// Some runs carry two to four ports in one loop, as the terminal program
// runs a rack: each port with its TA and trouble drawn as a run of its own,
// the versions answered once for all (now and then declined), at most a
// drawn number at once, and Ctrl-C now and then. Every port's run must end
// with its port closed and its hold released, and the exit status must be
// the one the ports' results make.
//
// Run i uses seed N + i, N from TAV_SOAK_SEED (a fixed one by default,
// "random" for a drawn one); TAV_SOAK_RUNS=N sets the number of runs. A
// failure prints the seed that repeats its run alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>

#include "app/cli/posix_terminal.h"
#endif
#include "app/cli/args.h"
#include "app/cli/outcome.h"
#include "app/cli/rack.h"
#include "app/cli/reporter.h"
#include "app/cli/session.h"
#include "app/cli/terminal_ui.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "support/run_probe.h"
#include "support/scenario.h"
#include "support/second_run.h"
#include "support/success_check.h"

namespace tav::test {
namespace {

using sim::Fault;
using sim::Step;

const std::string kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
const std::string kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n"
    "設定値を確認し、必要であれば再度設定して下さい。";
const std::string kNoRestart = "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kPortUnusable = "指定されたポートは使用できません。";

constexpr int kDefaultRuns = 400;
constexpr std::uint64_t kDefaultSeed = 20261215;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

// Our own arithmetic on the generator's output, so that a seed gives the
// same run with every standard library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool OneIn(std::uint64_t n) { return Below(n) == 0; }
  Micros MsBetween(std::int64_t lo, std::int64_t hi) {
    return Ms(lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo + 1))));
  }
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }
  std::string Bytes(std::size_t max) {
    std::string s(Below(max + 1), '\0');
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

const std::vector<std::pair<const char*, Step>>& Steps() {
  static const std::vector<std::pair<const char*, Step>> steps = {
      {"ModeInit", Step::ModeInit},         {"Identify", Step::Identify},
      {"VersionQuery", Step::VersionQuery}, {"Settings", Step::Settings},
      {"Mlr", Step::Mlr},                   {"ModeAfterMlr", Step::ModeAfterMlr},
      {"UpdateRequest", Step::UpdateRequest}, {"FirstY", Step::FirstY},
      {"Erase", Step::Erase},               {"Verdict", Step::Verdict},
      {"ModeAfterLoad", Step::ModeAfterLoad}, {"VersionAfterLoad", Step::VersionAfterLoad},
      {"Restore", Step::Restore},
  };
  return steps;
}

// Replies a confused TA might send instead of the right one: doubled,
// crossed or out of place.
const std::vector<std::string>& OddReplies() {
  static const std::vector<std::string> replies = {
      "\r\nOK\r\n\r\nOK\r\n",        "\r\nERROR\r\n\r\nOK\r\n",   "\r\nOK\r\n\r\nERROR\r\n",
      "\r\nLOADCOM\r\n\r\nLOADCOM\r\n", "\r\nLOADERR\r\nLOADCOM\r\n", "\r\nRM620\r\n",
      "\r\nVersion up? Y/N\r\n",       "\r\nCOM\r\n\r\nCOM\r\n",      "OK\r\n",
      "",                              "\r\n\r\n\r\n",
  };
  return replies;
}

struct Drawn {
  std::string kind;
  Fault fault;
};

Drawn DrawFault(Draw& d) {
  switch (d.Below(11)) {
    case 0: return {"silence", Fault::Silence()};
    case 1: return {"error", Fault::Error()};
    case 2: return {"garbage", Fault::Garbage()};
    case 3: return {"split", Fault::SplitAt(d.Below(16), d.MsBetween(1, 4000))};
    case 4: return {"trickle", Fault::Trickle(d.MsBetween(1, 1500))};
    case 5: return {"nuls", Fault::Nuls()};
    case 6: return {"oversize", Fault::Oversize(1 + d.Below(13000))};
    case 7: {
      static const std::vector<std::string> texts = {".", std::string(64, '~'), "RING\r\n", "*", "\r\nOK\r\n"};
      // A babbling TA: for a while, or for good (every wait then ends by its own bound).
      const Micros every = d.MsBetween(5, 1500);
      const Micros duration = d.OneIn(3) ? Micros{0} : d.MsBetween(0, 40000);
      return {"chatter", Fault::Chatter(every, duration, d.Pick(texts))};
    }
    case 8: return {"late", Fault::Late(d.MsBetween(0, 8000))};
    case 9: return {"doubled/crossed", Fault::Replace(d.Pick(OddReplies()))};
    default: return {"random bytes", Fault::Replace(d.Bytes(300))};
  }
}

// Everything one run is made of, and how to describe it.
struct SoakRun {
  std::uint64_t seed = 0;
  sim::TaConfig ta;
  sim::ImageSpec image;
  bool baud_38400 = false;
  bool decline = false;
  std::optional<Micros> cancel_at;
  bool cancel_yes = false;
  Micros cancel_answer_after{0};
  std::optional<Micros> vanish_at;  // the device goes away (unplugged)
  Micros vanish_for{0};             // 0: for good; else it comes back switched off and on
  std::optional<Micros> power_cycle_at;
  std::optional<Micros> second_run_at;  // another program starts a run on the same port
  std::optional<Micros> quit_at;        // SIGQUIT to the process
  int quits = 0;                        // how many, a second apart
  std::vector<std::string> faults;  // "Step:kind" for the report and the tally
  // The TA's replies misled the host about the TA's own state: a settings
  // listing changed (its lines go back as they came), or an erase reply
  // replaced by one that holds "COM" while the TA still erases.
  bool misled = false;
  // The TA dropped off the line during the transfer and came back afresh:
  // a short absence between two writes goes unnoticed by the host, whose
  // remaining blocks then reach a TA in command mode.
  bool line_back = false;
  std::string description;
};

SoakRun DrawRun(std::uint64_t seed) {
  Draw d(seed);
  SoakRun r;
  r.seed = seed;
  std::ostringstream os;

  r.ta.areas = d.OneIn(2) ? sim::FirmwareAreas::Two : sim::FirmwareAreas::One;
  r.ta.restart_kind = d.OneIn(2) ? sim::RestartKind::Usb : sim::RestartKind::Uart;
  static const std::vector<std::int64_t> restart_ms = {200, 1000, 5000, 5000, 20000, 45000, 3600000};
  r.ta.restart_time = Ms(d.Pick(restart_ms));
  r.ta.restart_delay = d.MsBetween(0, 2000);
  r.ta.erase_time = d.MsBetween(100, 9000);
  r.ta.erase_stars = static_cast<int>(d.Below(20));
  r.ta.reply_delay = d.MsBetween(0, 300);
  r.ta.verdict_delay = d.MsBetween(0, 3000);
  if (d.OneIn(6)) r.ta.settings_listing = "";
  if (d.OneIn(15)) r.ta.new_version = "1.00";  // the TA keeps its old version
  if (d.OneIn(2)) r.ta.product_code = d.OneIn(2) ? "597" : "620";

  r.image.payload_size = d.OneIn(25) ? d.Below(5) : (d.OneIn(5) ? 50 * (1 + d.Below(40)) : d.Below(2500));
  r.image.seed = static_cast<std::uint32_t>(d.Below(1000));
  if (d.OneIn(25)) r.image.good_sum = false;
  if (d.OneIn(30)) r.image.id = "RM999";
  if (d.OneIn(30)) r.image.stamp = false;
  r.baud_38400 = d.OneIn(3);

  os << "areas " << (r.ta.areas == sim::FirmwareAreas::Two ? 2 : 1) << ", restart "
     << (r.ta.restart_kind == sim::RestartKind::Usb ? "usb " : "uart ") << r.ta.restart_time.count() / 1000
     << " ms after " << r.ta.restart_delay.count() / 1000 << " ms, erase " << r.ta.erase_time.count() / 1000
     << " ms, reply delay " << r.ta.reply_delay.count() / 1000 << " ms, product " << r.ta.product_code
     << ", payload " << r.image.payload_size << (r.image.good_sum ? "" : " bad sum") << ", image id "
     << r.image.id << (r.image.stamp ? "" : " unstamped") << ", new version "
     << (r.ta.new_version.empty() ? "as imaged" : r.ta.new_version) << ", "
     << (r.baud_38400 ? 38400 : 115200) << " bit/s, listing " << r.ta.settings_listing.size() << " bytes";

  // At each exchange, trouble with a chance that differs from run to run.
  static const std::vector<std::uint64_t> one_in = {40, 12, 4};
  const std::uint64_t chance = d.Pick(one_in);
  for (const auto& [name, step] : Steps()) {
    if (!d.OneIn(chance)) continue;
    Drawn f = DrawFault(d);
    f.fault.Nth(1 + static_cast<int>(d.Below(2)));
    if (d.OneIn(4))
      f.fault.Always();
    else
      f.fault.Count(1 + static_cast<int>(d.Below(2)));
    r.faults.push_back(std::string(name) + ":" + f.kind);
    if (step == Step::Settings || (step == Step::Erase && f.fault.kind == Fault::Kind::Replace)) r.misled = true;
    os << "\n  " << name << ": " << f.kind << " (nth " << f.fault.nth << ", count " << f.fault.count << ", gap "
       << f.fault.gap.count() << " us, duration " << f.fault.duration.count() << " us, \""
       << sim::EscapeBytes(f.fault.text) << "\")";
    r.ta.Fail(step, f.fault);
  }

  if (d.OneIn(6)) {
    using K = sim::LineEvent::Kind;
    static const std::vector<std::pair<const char*, K>> kinds = {
        {"cts off", K::CtsOff}, {"dsr off", K::DsrOff}, {"dcd on", K::DcdOn}, {"ring on", K::RingOn}, {"vanish", K::Vanish}};
    const auto& [name, kind] = d.Pick(kinds);
    sim::LineEvent e{kind, static_cast<std::size_t>(d.Below(r.image.payload_size + 1)), d.OneIn(3) ? Micros{0} : d.MsBetween(1, 40000)};
    r.ta.On(e);
    r.faults.push_back(std::string("Line:") + name);
    if (kind == K::Vanish && e.duration.count() > 0) r.line_back = true;
    os << "\n  line: " << name << " at payload byte " << e.at_payload_byte << " for " << e.duration.count() / 1000
       << " ms";
  }
  if (d.OneIn(12)) {
    r.vanish_at = d.MsBetween(0, 90000);
    r.vanish_for = d.OneIn(2) ? Micros{0} : d.MsBetween(1, 60000);
    r.faults.push_back("Device:vanish");
    os << "\n  device vanishes at " << r.vanish_at->count() / 1000 << " ms for " << r.vanish_for.count() / 1000
       << " ms";
  }
  if (d.OneIn(12)) {
    r.power_cycle_at = d.MsBetween(0, 90000);
    r.faults.push_back("Device:power cycle");
    os << "\n  TA switched off and on at " << r.power_cycle_at->count() / 1000 << " ms";
  }
  if (d.OneIn(10)) {
    r.second_run_at = d.MsBetween(0, 40000);
    r.faults.push_back("Port:second run");
    os << "\n  a second run on the port at " << r.second_run_at->count() / 1000 << " ms";
  }
  if (d.OneIn(10)) {
    r.quit_at = d.MsBetween(0, 40000);
    r.quits = 1 + static_cast<int>(d.Below(2));
    r.faults.push_back("Signal:SIGQUIT");
    os << "\n  SIGQUIT x" << r.quits << " at " << r.quit_at->count() / 1000 << " ms";
  }
  if (d.OneIn(5)) {
    r.cancel_at = d.MsBetween(0, 70000);
    r.cancel_yes = !d.OneIn(3);
    r.cancel_answer_after = d.MsBetween(0, 5000);
    r.faults.push_back(r.cancel_yes ? "User:cancel" : "User:cancel declined");
    os << "\n  cancel at " << r.cancel_at->count() / 1000 << " ms, answered " << (r.cancel_yes ? "yes" : "no")
       << " " << r.cancel_answer_after.count() / 1000 << " ms later";
  }
  if (d.OneIn(25)) {
    r.decline = true;
    r.faults.push_back("User:decline versions");
    os << "\n  the versions are declined";
  }
  r.description = os.str();
  return r;
}

std::string Dump(const Scenario& s) {
  std::string dump = s.ta.Dump();
  if (dump.size() > 12000) dump = "...\n" + dump.substr(dump.size() - 12000);
  return "boxes: " + ::testing::PrintToString(s.BoxTexts()) + "\n" + dump;
}

// What the machine's troubles met, over all runs (the tally shows they were
// tried, not merely drawn).
struct MachineTally {
  int second_runs_refused = 0;
  int quits_aborted = 0;
  int quits_refused = 0;  // after the load: the run went on
};
MachineTally g_machine;

// One run and its checks; the failures found, empty when all held.
std::vector<std::string> RunOnce(const SoakRun& r, std::string& outcome) {
  std::vector<std::string> bad;
  auto check = [&bad](const ::testing::AssertionResult& ok, const std::string& what) {
    if (!ok) bad.push_back(what + ": " + ok.message());
  };

  Scenario s(r.ta, r.image);
  bool cancelled = false;
  if (r.baud_38400) s.main().CBox_bps.SetItemIndex(0);
  if (r.decline) {
    s.rig.ui.on_modal = [&cancelled](TForm&) {
      cancelled = true;
      return ModalResult::Cancel;
    };
  }
  auto at = [&s](Micros when, std::function<void()> fn) {
    s.rig.loop.ScheduleAt(when, [&s, fn = std::move(fn)] { s.rig.loop.Post(fn); });
  };
  if (r.cancel_at) {
    at(*r.cancel_at, [&s] {
      if (s.status().CancelBtn.Usable()) s.status().CancelBtn.Click();
    });
    at(*r.cancel_at + r.cancel_answer_after, [&s, &cancelled, yes = r.cancel_yes] {
      TButton& b = yes ? s.status().Bt_yes : s.status().Bt_no;
      if (!b.Usable()) return;
      b.Click();
      if (yes) cancelled = true;
    });
  }
  // The TA's side of time, not the program's: no post.
  if (r.vanish_at) {
    s.rig.loop.ScheduleAt(*r.vanish_at, [&s] { s.rig.device.SetPresent(false); });
    if (r.vanish_for.count() > 0) {
      s.rig.loop.ScheduleAt(*r.vanish_at + r.vanish_for, [&s] {
        s.ta.PowerCycle();
        s.rig.device.SetPresent(true);
      });
    }
  }
  if (r.power_cycle_at) s.rig.loop.ScheduleAt(*r.power_cycle_at, [&s] { s.ta.PowerCycle(); });

  // Another program of ours presses Start on the same port, if a run goes
  // on then (the main window disabled); else nothing is tried.
  SecondRun second(s);
  bool second_tried = false;
  if (r.second_run_at) {
    at(*r.second_run_at, [&s, &second, &second_tried] {
      if (s.main().Enabled() || s.rig.app.Terminated()) return;
      second_tried = true;
      second.PressStart();
    });
  }
#ifndef _WIN32
  // The terminal's interrupt source and session watching the run the
  // windows show: SIGQUIT comes in as Ctrl-C does.
  std::ostringstream term_out, term_err;
  cli::Console console(term_out, term_err, false);
  cli::HumanReporter reporter(console);
  cli::Outcome term_outcome;
  cli::TerminalUi term_ui(reporter, term_outcome, cli::AnswerMode::Yes, nullptr);
  cli::Session session(s.rig.loop, reporter, term_outcome, term_ui);
  std::optional<cli::InterruptSource> interrupts;
  if (r.quit_at) {
    session.Watch(s.main().Run);
    s.rig.windows->View().AlsoTell(&session);
    interrupts.emplace(s.rig.loop, [&session] { session.Interrupt(); });
    for (int k = 0; k < r.quits; ++k) s.rig.loop.ScheduleAt(*r.quit_at + Ms(1000 * k), [] { raise(SIGQUIT); });
  }
#endif

  // As the faces run a click: an error that escapes goes to the general report.
  try {
    s.PressStart();
  } catch (const std::exception& e) {
    s.rig.app.ShowException(e);
  }
  // Long enough for a restore of the longest listing the capture keeps,
  // every line of it failing.
  if (!s.RunToEnd(Ms(6 * 3600 * 1000))) {
    bad.push_back("the run did not end within 6 hours (phase " + std::to_string(PhaseNumber(s.main().Run.Comm_phase)) + ")");
    outcome = "hung";
  }
  if (!bad.empty()) {
    bad.push_back(Dump(s));
    return bad;
  }
#ifndef _WIN32
  if (term_outcome.Aborted()) cancelled = true;  // SIGQUIT stopped the run
  if (r.quit_at && term_outcome.Aborted()) ++g_machine.quits_aborted;
  if (r.quit_at && !term_outcome.Aborted() && term_err.str().find(cli::kMustFinish) != std::string::npos)
    ++g_machine.quits_refused;
#endif
  if (second_tried) ++g_machine.second_runs_refused;
  if (second_tried) {
    // Refused at once, with the port message and the cause, before its port.
    const auto& results = second.Results();
    if (results.size() != 1 || results[0].first != RunResult::Failed || results[0].second != kPortUnusable ||
        !second.Port().LastError() || second.Port().LastError()->kind() != PortErrorKind::Busy || second.WentOn())
      bad.push_back("the second run on the port was not refused as busy");
  }
  const bool ending = s.rig.app.Terminated();
  const auto& boxes = s.rig.ui.boxes;
  outcome = boxes.empty() ? (ending ? "ended without a box" : "no box")
                          : (boxes.back().text == kComplete ? "success" : (ending ? "ended" : "failed"));

  check(s.EndedCleanly(), "not ended cleanly");
  check(SuccessOnlyWithTheNewVersion(s, kComplete), "success text");
  if (boxes.size() > 1) bad.push_back("more than one box: " + ::testing::PrintToString(s.BoxTexts()));
  // Once the user has cancelled, no box; but the one that says the TA's
  // program is gone, when the erase had begun.
  if (cancelled && !boxes.empty() && boxes.back().text != texts::kAbortedErased)
    bad.push_back("a box after the user cancelled: " + boxes.back().text);
  // The application ends only where the procedure says so, and only then.
  // The restore-failure text ends it after the restore, but not when the
  // restore ran out of resends on one line.
  const std::string last = boxes.empty() ? std::string() : boxes.back().text;
  const bool ends_it = last == kComplete || last == kNoRestart;
  if (ending && !ends_it && last != kRestoreFailed)
    bad.push_back("the application ends after " + ::testing::PrintToString(s.BoxTexts()));
  if (!ending && ends_it) bad.push_back("the application stays after " + last);
  if (!ending) {
    if (s.status().Visible()) bad.push_back("the status dialog stays on screen");
    if (!s.main().Usable()) bad.push_back("the main window is not usable");
  }
  // A TA that was switched off or unplugged under the host, or that misled
  // it, may see bytes it did not expect.
  if (!r.vanish_at && !r.power_cycle_at && !r.line_back && !r.misled && !s.ta.Violations().empty())
    bad.push_back("the TA saw " + ::testing::PrintToString(s.ta.Violations()));

  // Nothing more happens once the run has ended.
  if (!ending) {
    const std::size_t host_bytes = s.ta.HostBytes().size();
    const std::size_t box_count = boxes.size();
    s.rig.loop.RunFor(Ms(60000));
    if (s.ta.HostBytes().size() != host_bytes) bad.push_back("bytes sent after the run ended");
    if (s.rig.ui.boxes.size() != box_count) bad.push_back("a box after the run ended");
    check(s.EndedCleanly(), "a minute after the end");
  }
  if (!bad.empty()) bad.push_back(Dump(s));
  return bad;
}

// A run of several ports in one loop: each port's TA and trouble drawn as
// a whole run of its own (its seed's draw; of the machine's and the user's
// trouble only the device's is kept), and the rack's own: how many at once,
// the versions declined, Ctrl-C.
struct RackSoakRun {
  std::uint64_t seed = 0;
  std::vector<SoakRun> ports;
  sim::ImageSpec image;  // one image for all, as on the command line
  bool baud_38400 = false;
  int jobs = 0;
  bool decline = false;
  std::optional<Micros> interrupt_at;
  int interrupts = 0;
  std::vector<std::string> faults;
  std::string description;
};

// How many ports seed's run carries (1: the windows' run above), drawn
// apart from what each port's run draws.
std::size_t PortCount(Draw& d) { return d.OneIn(25) ? 2 + d.Below(3) : 1; }
Draw RackDraw(std::uint64_t seed) { return Draw(seed ^ 0x7261636b00000000ull); }
std::size_t PortCount(std::uint64_t seed) {
  Draw d = RackDraw(seed);
  return PortCount(d);
}

RackSoakRun DrawRackRun(std::uint64_t seed) {
  Draw d = RackDraw(seed);
  const std::size_t count = PortCount(d);
  RackSoakRun r;
  r.seed = seed;
  std::ostringstream os;
  os << count << " ports in one loop";
  for (std::size_t k = 0; k < count; ++k) {
    SoakRun p = DrawRun(seed + 0x100000000ull * (k + 1));
    std::vector<std::string> kept;
    for (const std::string& f : p.faults)
      if (f.rfind("User:", 0) != 0 && f.rfind("Port:", 0) != 0 && f.rfind("Signal:", 0) != 0) kept.push_back(f);
    p.faults = kept;
    r.faults.insert(r.faults.end(), kept.begin(), kept.end());
    os << "\n port " << k << ": " << p.description;
    r.ports.push_back(std::move(p));
  }
  r.image = r.ports.front().image;
  r.baud_38400 = r.ports.front().baud_38400;
  if (d.OneIn(3)) r.jobs = 1 + static_cast<int>(d.Below(count - 1));
  if (d.OneIn(12)) {
    r.decline = true;
    r.faults.push_back("Rack:versions declined");
  }
  if (d.OneIn(6)) {
    r.interrupt_at = d.MsBetween(0, 70000);
    r.interrupts = 1 + static_cast<int>(d.Below(2));
    r.faults.push_back("Rack:Ctrl-C");
  }
  os << "\n image of port 0, " << (r.baud_38400 ? 38400 : 115200) << " bit/s, jobs " << r.jobs
     << (r.decline ? ", the versions declined" : "");
  if (r.interrupt_at) os << ", Ctrl-C x" << r.interrupts << " at " << r.interrupt_at->count() / 1000 << " ms";
  r.description = os.str();
  return r;
}

// The rack's runs never ended: out of Rack::Run, past every handler.
struct RackHung {};

// One port of a rack run: its TA, its device and its own face.
struct RackSoakPort {
  std::string name;
  SimSerialDevice device;
  TComPort port;
  std::ostringstream out, err;
  cli::Console console{out, err, false};
  cli::HumanReporter reporter{console};
  cli::Outcome outcome;
  cli::TerminalUi ui{reporter, outcome, cli::AnswerMode::Yes, nullptr};
  cli::Session session;
  sim::InProcessTa ta;

  RackSoakPort(VirtualLoop& loop, PortLocks& locks, std::string port_name, const sim::TaConfig& cfg)
      : name(std::move(port_name)), device(loop), port(device, &locks), session(loop, reporter, outcome, ui),
        ta(loop, device, cfg) {}
};

// A port's exit status from its run: by its result, or without one (a run
// stopped or refused before it began) 3 when the user stopped or declined
// it, else 1.
int ExitStatusOf(const cli::Outcome& o) {
  const std::optional<RunResult> r = o.Result();
  if (r == RunResult::Updated) return cli::kExitSuccess;
  if (r == RunResult::UpdatedRestoreFailed) return cli::kExitRestoreFailed;
  if (r == RunResult::Declined || r == RunResult::Aborted || (!r && (o.Aborted() || o.Declined())))
    return cli::kExitCancelled;
  return cli::kExitFailure;
}

// The rack's: 0 when every port's run updated its TA, else the first that
// occurred of a failure, a setting not back, an abort or refusal.
int ExpectedRackStatus(const std::vector<int>& ports) {
  for (const int status : {cli::kExitFailure, cli::kExitRestoreFailed, cli::kExitCancelled})
    if (std::find(ports.begin(), ports.end(), status) != ports.end()) return status;
  return cli::kExitSuccess;
}

std::string RackOutcome(const std::optional<RunResult>& r) {
  if (!r) return "rack: no result";
  switch (*r) {
    case RunResult::Updated: return "rack: updated";
    case RunResult::UpdatedRestoreFailed: return "rack: setting not back";
    case RunResult::Failed: return "rack: failed";
    case RunResult::Declined: return "rack: declined";
    case RunResult::Aborted: return "rack: aborted";
    default: return "rack: other";
  }
}

std::string RackDump(const std::vector<std::unique_ptr<RackSoakPort>>& ports) {
  std::string all;
  for (const auto& p : ports) {
    std::string dump = p->ta.Dump();
    if (dump.size() > 4000) dump = "...\n" + dump.substr(dump.size() - 4000);
    all += "\n--- " + p->name + "\n" + p->out.str() + p->err.str() + dump;
  }
  return all;
}

std::vector<std::string> RunRackOnce(const RackSoakRun& r, const std::string& folder,
                                     std::vector<std::string>& outcomes) {
  std::vector<std::string> bad;
  // On the heap: a rack that never ended is left as it stands (its runs
  // are in the middle of their handlers; nothing may take them down).
  struct World {
    VirtualLoop loop;
    InProcessPortLocks locks;
    std::vector<std::unique_ptr<RackSoakPort>> ports;
    cli::Rack rack{loop};
  };
  auto world = std::make_unique<World>();
  VirtualLoop& loop = world->loop;
  InProcessPortLocks& locks = world->locks;
  std::vector<std::unique_ptr<RackSoakPort>>& ports = world->ports;
  cli::Rack& rack = world->rack;
  const std::string image = folder + "/image.bin";
  sim::WriteImage(image, r.image);
  rack.SetJobs(r.jobs);
  for (std::size_t k = 0; k < r.ports.size(); ++k) {
    const SoakRun& d = r.ports[k];
    ports.push_back(std::make_unique<RackSoakPort>(loop, locks, "/dev/pts/" + std::to_string(40 + k), d.ta));
    RackSoakPort& p = *ports.back();
    // The TA's side of time, as in a run alone.
    if (d.vanish_at) {
      loop.ScheduleAt(*d.vanish_at, [&p] { p.device.SetPresent(false); });
      if (d.vanish_for.count() > 0)
        loop.ScheduleAt(*d.vanish_at + d.vanish_for, [&p] {
          p.ta.PowerCycle();
          p.device.SetPresent(true);
        });
    }
    if (d.power_cycle_at) loop.ScheduleAt(*d.power_cycle_at, [&p] { p.ta.PowerCycle(); });
    rack.Add(p.name, p.session, p.outcome, [&p, &image, &folder, &r] {
      p.session.Open(p.port);
      p.session.KeepSettingsIn(folder + "/backups");
      p.session.Request(image, p.name, r.baud_38400 ? BaudRate::br38400 : BaudRate::br115200);
    });
  }
  bool asked = false;
  rack.ConfirmVersionsOnce([&asked, &r](const std::vector<cli::VersionRow>&) {
    asked = true;
    return !r.decline;
  });
  for (int k = 0; r.interrupt_at && k < r.interrupts; ++k)
    loop.ScheduleAt(*r.interrupt_at + Ms(1000 * k), [&loop, &rack] { loop.Post([&rack] { rack.Interrupt(); }); });
  // Long enough for the longest restore of each port in turn.
  loop.ScheduleAt(Ms(6 * 3600 * 1000) * static_cast<std::int64_t>(r.ports.size()), [] { throw RackHung{}; });

  int status = -1;
  try {
    status = rack.Run();
  } catch (const RackHung&) {
    bad.push_back("the rack's runs did not end within 6 hours a port");
    outcomes.push_back("rack: hung");
    for (std::size_t k = 0; k < ports.size(); ++k)
      if (!ports[k]->session.Done()) bad.push_back(ports[k]->name + " (port " + std::to_string(k) + ") has not ended");
    bad.push_back(RackDump(ports));
    (void)world.release();
    return bad;
  }

  std::vector<int> statuses;
  const std::vector<cli::RackRow>& rows = rack.Rows();
  if (rows.size() != ports.size()) bad.push_back("rows: " + std::to_string(rows.size()));
  for (std::size_t k = 0; k < ports.size() && k < rows.size(); ++k) {
    RackSoakPort& p = *ports[k];
    const SoakRun& d = r.ports[k];
    const std::optional<RunResult> result = p.outcome.Result();
    statuses.push_back(ExitStatusOf(p.outcome));
    outcomes.push_back(RackOutcome(result));
    const std::string who = p.name + ": ";
    if (!p.session.Done()) bad.push_back(who + "the run has not ended");
    if (p.device.IsOpen()) bad.push_back(who + "the port is still open");
    if (locks.Held(p.name)) bad.push_back(who + "the port is still held");
    if (rows[k].result != result) bad.push_back(who + "the summary's result is not the run's");
    if (rows[k].exit_status != statuses.back())
      bad.push_back(who + "exit status " + std::to_string(rows[k].exit_status) + " for its result");
    if (result == RunResult::Updated || result == RunResult::UpdatedRestoreFailed) {
      if (p.ta.LoadComCount() < 1) bad.push_back(who + "updated without a load");
      if (p.ta.Version() != r.image.version) bad.push_back(who + "updated, but the TA runs " + p.ta.Version());
      if (rows[k].version_after != r.image.version) bad.push_back(who + "the summary's version after is wrong");
    }
    if (r.decline)
      for (const auto& c : p.ta.Commands())
        if (c.step == sim::Step::Erase) {
          bad.push_back(who + "erased after the versions were declined");
          break;
        }
    if (!d.vanish_at && !d.power_cycle_at && !d.line_back && !d.misled && !p.ta.Violations().empty())
      bad.push_back(who + "the TA saw " + ::testing::PrintToString(p.ta.Violations()));
  }
  const int expected = ExpectedRackStatus(statuses);
  if (status != expected)
    bad.push_back("exit status " + std::to_string(status) + ", the ports' results make " + std::to_string(expected));
  if (r.decline && !asked && status == cli::kExitSuccess) bad.push_back("updated without the versions asked");

  // Nothing more happens once every run has ended.
  std::vector<std::size_t> host_bytes;
  for (const auto& p : ports) host_bytes.push_back(p->ta.HostBytes().size());
  loop.RunFor(Ms(60000));
  for (std::size_t k = 0; k < ports.size(); ++k) {
    if (ports[k]->ta.HostBytes().size() != host_bytes[k]) bad.push_back(ports[k]->name + ": bytes after the end");
    if (ports[k]->device.IsOpen() || locks.Held(ports[k]->name))
      bad.push_back(ports[k]->name + ": open or held a minute after the end");
  }
  if (!bad.empty()) bad.push_back(RackDump(ports));
  return bad;
}

TEST(Soak, RandomWholeRunsEndCleanly) {
  // The suite's runs are the same every time, so a red test is a change in
  // the code, not a new draw; a long soak asks for a drawn seed
  // (TAV_SOAK_SEED=random) or a range of its own.
  const char* seed = std::getenv("TAV_SOAK_SEED");
  const std::uint64_t base = seed != nullptr && std::string(seed) == "random"
                                 ? std::random_device{}() * 0x10000ull + std::random_device{}()
                                 : EnvNumber("TAV_SOAK_SEED", kDefaultSeed);
  const std::uint64_t runs = EnvNumber("TAV_SOAK_RUNS", kDefaultRuns);
  std::map<std::string, int> drawn;
  std::map<std::string, int> outcomes;
  std::map<std::size_t, int> port_counts;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tav_soak_" + std::to_string(base) + "_" + std::to_string(runs));
  std::filesystem::create_directories(folder);
  int failed = 0;
  for (std::uint64_t i = 0; i < runs; ++i) {
    const std::uint64_t run_seed = base + i;
    const std::size_t count = PortCount(run_seed);
    ++port_counts[count];
    std::string description;
    std::vector<std::string> bad;
    if (count == 1) {
      const SoakRun r = DrawRun(run_seed);
      for (const std::string& f : r.faults) ++drawn[f.substr(f.find(':') + 1)];
      std::string outcome;
      bad = RunOnce(r, outcome);
      ++outcomes[outcome];
      description = r.description;
    } else {
      const RackSoakRun r = DrawRackRun(run_seed);
      for (const std::string& f : r.faults) ++drawn[f.substr(f.find(':') + 1)];
      std::vector<std::string> rack_outcomes;
      bad = RunRackOnce(r, folder.string(), rack_outcomes);
      for (const std::string& o : rack_outcomes) ++outcomes[o];
      description = r.description;
    }
    if (bad.empty()) continue;
    if (++failed <= 3) {
      std::string all;
      for (const std::string& b : bad) all += "\n" + b;
      ADD_FAILURE() << "run with seed " << run_seed << " (repeat it alone: TAV_SOAK_SEED=" << run_seed
                    << " TAV_SOAK_RUNS=1)\n" << description << all;
    } else {
      ADD_FAILURE() << "run with seed " << run_seed << " failed too: " << bad.front();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::ostringstream tally;
  tally << runs << " runs from seed " << base << ", " << failed << " failed\n  outcomes:";
  for (const auto& [o, n] : outcomes) tally << " " << o << " " << n << ";";
  tally << "\n  machine: second runs tried " << g_machine.second_runs_refused << ", SIGQUIT aborted "
        << g_machine.quits_aborted << " and refused after the load " << g_machine.quits_refused;
  tally << "\n  ports per run:";
  for (const auto& [n, count] : port_counts) tally << " " << n << " " << count << ";";
  tally << "\n  trouble drawn:";
  for (const auto& [k, n] : drawn) tally << " " << k << " " << n << ";";
  std::printf("%s\n", tally.str().c_str());
  EXPECT_EQ(failed, 0) << tally.str();
}

}  // namespace
}  // namespace tav::test
