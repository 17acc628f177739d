// Whole update runs under every kind of trouble: a fault at each exchange
// with the TA, restarts that take too long, modem lines and a vanishing
// port during the transfer, images the TA refuses, and the user cancelling.
// Whatever happens, a run that ends leaves everything usable again, and the
// success text appears only after the TA has reported the image's version
// following its restart.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "sim/image_maker.h"
#include "support/run_probe.h"
#include "support/scenario.h"
#include "support/success_check.h"

namespace tav::test {
namespace {

using sim::Fault;
using sim::FirmwareAreas;
using sim::LineEvent;
using sim::RestartKind;
using sim::Step;
using namespace std::chrono_literals;

const std::string kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
const std::string kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n"
    "設定値を確認し、必要であれば再度設定して下さい。";
const std::string kNoRestart = "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";

enum class Outcome {
  Success,        // the success text, the application ends
  RestoreFailed,  // the restore-failure text, the application ends
  Fatal,          // the restart could not be confirmed, the application ends
  Failed,         // one error box, the application stays
  Cancelled,      // no box (or the one of an erased TA), the application stays
  Any,            // only the invariant is checked
};

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Success: return "success";
    case Outcome::RestoreFailed: return "restore failed";
    case Outcome::Fatal: return "restart not confirmed";
    case Outcome::Failed: return "failed";
    case Outcome::Cancelled: return "cancelled";
    case Outcome::Any: return "any";
  }
  return "?";
}

// What a test did to the run from outside.
struct Probe {
  bool cancelled = false;  // the abort question was answered "はい"
};

struct RunCase {
  std::string name;
  sim::TaConfig ta;
  sim::ImageSpec image;
  Outcome expect = Outcome::Success;
  // Set up before Start: scripted answers, clicks at given times.
  std::function<void(Scenario&, Probe&)> setup;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

Outcome Observed(const Scenario& s) {
  const auto& boxes = s.rig.ui.boxes;
  if (boxes.empty()) return s.rig.app.Terminated() ? Outcome::Any : Outcome::Cancelled;
  const std::string& last = boxes.back().text;
  if (last == texts::kAbortedErased && !s.rig.app.Terminated()) return Outcome::Cancelled;
  if (last == kComplete) return Outcome::Success;
  if (last == kRestoreFailed && s.rig.app.Terminated()) return Outcome::RestoreFailed;
  if (last == kNoRestart && s.rig.app.Terminated()) return Outcome::Fatal;
  if (!s.rig.app.Terminated() && boxes.back().caption == "エラー") return Outcome::Failed;
  return Outcome::Any;
}

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, EndsCleanlyAndReportsSuccessOnlyForTheNewVersion) {
  const RunCase& c = GetParam();
  Scenario s(c.ta, c.image);
  Probe probe;
  if (c.setup) c.setup(s, probe);

  ASSERT_TRUE(s.Run()) << "the run did not end\n" << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly()) << s.ta.Dump();
  EXPECT_TRUE(SuccessOnlyWithTheNewVersion(s, kComplete)) << s.ta.Dump();
  EXPECT_TRUE(s.ta.Violations().empty()) << ::testing::PrintToString(s.ta.Violations()) << "\n" << s.ta.Dump();
  // One report at most, and none once the user has cancelled, but the one
  // that says the TA's program is gone when the erase had begun.
  EXPECT_LE(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts());
  if (probe.cancelled && !s.rig.ui.boxes.empty()) {
    EXPECT_EQ(s.rig.ui.boxes.back().text, texts::kAbortedErased) << ::testing::PrintToString(s.BoxTexts());
  }
  if (!s.rig.app.Terminated()) {
    EXPECT_FALSE(s.status().Visible());
    EXPECT_TRUE(s.main().Usable());
  }

  const Outcome expect =
      c.expect == Outcome::Cancelled ? (probe.cancelled ? Outcome::Cancelled : Outcome::Success) : c.expect;
  if (expect != Outcome::Any) {
    EXPECT_EQ(OutcomeName(Observed(s)), std::string(OutcomeName(expect)))
        << ::testing::PrintToString(s.BoxTexts()) << "\n"
        << s.ta.Dump();
  }

  // Nothing more happens once the run has ended.
  const std::size_t host_bytes = s.ta.HostBytes().size();
  const std::size_t boxes = s.rig.ui.boxes.size();
  if (!s.rig.app.Terminated()) {
    s.rig.loop.RunFor(Ms(60000));
    EXPECT_EQ(s.ta.HostBytes().size(), host_bytes);
    EXPECT_EQ(s.rig.ui.boxes.size(), boxes);
    EXPECT_TRUE(s.EndedCleanly());
  }
}

// ---------------------------------------------------------------- the table

struct FaultKind {
  const char* name;
  Fault fault;
};

const std::vector<FaultKind>& FaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"Silence", Fault::Silence()},
      {"Error", Fault::Error()},
      {"Garbage", Fault::Garbage()},
      {"Late4s", Fault::Late(4s)},
      {"Chatter10s", Fault::Chatter(500ms, 10s)},
      {"SilentAlways", Fault::Silence().Always()},
      {"Nuls", Fault::Nuls()},
      {"Split", Fault::SplitAt(3, 200ms)},
      {"Trickle", Fault::Trickle(5ms)},
  };
  return kinds;
}

const std::vector<std::pair<const char*, Step>>& Steps() {
  static const std::vector<std::pair<const char*, Step>> steps = {
      {"ModeInit", Step::ModeInit},
      {"Identify", Step::Identify},
      {"VersionQuery", Step::VersionQuery},
      {"Settings", Step::Settings},
      {"Mlr", Step::Mlr},
      {"ModeAfterMlr", Step::ModeAfterMlr},
      {"UpdateRequest", Step::UpdateRequest},
      {"FirstY", Step::FirstY},
      {"Erase", Step::Erase},
      {"Verdict", Step::Verdict},
      {"ModeAfterLoad", Step::ModeAfterLoad},
      {"VersionAfterLoad", Step::VersionAfterLoad},
      {"Restore", Step::Restore},
      {"Other", Step::Other},
  };
  return steps;
}

// What a fault of `kind` at `step` leads to, where that is plain.
Outcome ExpectedFor(Step step, const std::string& kind, FirmwareAreas areas) {
  const bool two = areas == FirmwareAreas::Two;
  // Replies that arrive whole, only slower or with NULs, change nothing;
  // nor do replies in pieces (the wait after "Y" ends on "RM620\r", and the
  // rest of the reply is taken after it).
  if (kind == "Nuls") return Outcome::Success;
  if (kind == "Split" || kind == "Trickle")
    return (step == Step::Erase || step == Step::Verdict) ? Outcome::Any : Outcome::Success;
  switch (step) {
    case Step::Other:
      return Outcome::Success;  // no such command in a run
    case Step::Mlr:
    case Step::ModeAfterMlr:
      if (!two) return Outcome::Success;  // not sent to a TA with one area
      return Outcome::Failed;
    case Step::ModeInit:
      if (kind == "Late4s") return Outcome::Success;  // within its 5 s
      return Outcome::Failed;
    case Step::Settings:
      if (kind == "Late4s") return Outcome::Success;  // within its 6 s
      return Outcome::Failed;
    case Step::Identify:
    case Step::VersionQuery:
    case Step::VersionAfterLoad:
      return Outcome::Failed;
    case Step::UpdateRequest:
      // The one-area request waits for the prompt alone, which chatter still brings.
      if (kind == "Chatter10s" && !two) return Outcome::Any;
      return Outcome::Failed;
    case Step::FirstY:
      if (kind == "Chatter10s") return Outcome::Any;  // the device ID comes before the chatter
      return Outcome::Failed;
    case Step::Erase:
      if (kind == "Late4s") return Outcome::Success;  // within its 15 s
      if (kind == "Chatter10s") return Outcome::Any;
      return Outcome::Failed;
    case Step::Verdict:
      if (kind == "Chatter10s") return Outcome::Any;
      return Outcome::Failed;  // LOADERR, or no verdict read
    case Step::ModeAfterLoad:
      // A failed reconnect attempt is only counted; the next one is answered.
      return kind == "SilentAlways" ? Outcome::Fatal : Outcome::Success;
    case Step::Restore:
      return Outcome::RestoreFailed;
  }
  return Outcome::Any;
}

std::string AreasName(FirmwareAreas a) { return a == FirmwareAreas::Two ? "TwoAreas" : "OneArea"; }

// Schedules a user action at virtual time `at`, run on the GUI thread.
void ClickAt(Scenario& s, Micros at, std::function<void()> click) {
  s.rig.loop.ScheduleAt(at, [&s, click = std::move(click)] { s.rig.loop.Post(click); });
}

// Runs `then` (as the TA's side of time) as soon as `cond` holds, checked every millisecond.
void WhenTrue(Scenario& s, std::function<bool()> cond, std::function<void()> then) {
  s.rig.loop.ScheduleAfter(Ms(1), [&s, cond, then] {
    if (cond())
      then();
    else
      WhenTrue(s, cond, then);
  });
}

// Presses "中止" at `at` and answers the question `answer_after` later.
std::function<void(Scenario&, Probe&)> CancelAt(Micros at, bool yes, Micros answer_after = Ms(300)) {
  return [=](Scenario& s, Probe& p) {
    ClickAt(s, at, [&s] {
      if (s.status().CancelBtn.Usable()) s.status().CancelBtn.Click();
    });
    ClickAt(s, at + answer_after, [&s, &p, yes] {
      TButton& b = yes ? s.status().Bt_yes : s.status().Bt_no;
      if (!b.Usable()) return;
      b.Click();
      if (yes) p.cancelled = true;
    });
  };
}

std::vector<RunCase> Table() {
  std::vector<RunCase> t;
  auto add = [&t](std::string name, sim::TaConfig ta, Outcome expect, sim::ImageSpec image = {},
                  std::function<void(Scenario&, Probe&)> setup = nullptr) {
    t.push_back(RunCase{std::move(name), std::move(ta), std::move(image), expect, std::move(setup)});
  };

  // Good runs of every shape.
  for (FirmwareAreas areas : {FirmwareAreas::Two, FirmwareAreas::One}) {
    for (RestartKind kind : {RestartKind::Usb, RestartKind::Uart}) {
      sim::TaConfig ta;
      ta.areas = areas;
      ta.restart_kind = kind;
      add("Good_" + AreasName(areas) + (kind == RestartKind::Usb ? "_Usb" : "_Uart"), ta, Outcome::Success);
    }
  }
  {
    sim::TaConfig ta;
    ta.product_code = "597";
    add("Good_Product597", ta, Outcome::Success);
  }
  {
    sim::TaConfig ta;
    ta.settings_listing = "";
    add("Good_NothingRecorded", ta, Outcome::Success);
  }
  {
    sim::TaConfig ta;
    ta.Fail(Step::Settings, Fault::Oversize(12000));
    add("LongSettingsListing", ta, Outcome::Any);
  }
  {
    sim::TaConfig ta;
    ta.version = "0.01";  // "AT&Vlup" without the CR in front
    sim::ImageSpec image;
    image.version = "0.02";
    add("Good_VersionWith0.0", ta, Outcome::Success, image);
  }
  for (std::size_t size : {13u, 50u, 51u, 4000u}) {
    sim::ImageSpec image;
    image.payload_size = size;
    add("Good_Payload" + std::to_string(size), {}, Outcome::Success, image);
  }
  {
    sim::ImageSpec image;
    image.version = "1.00";  // the version the TA already runs
    add("Good_SameVersion", {}, Outcome::Success, image);
  }
  add("Good_38400", {}, Outcome::Success, {}, [](Scenario& s, Probe&) { s.main().CBox_bps.SetItemIndex(0); });

  // A fault at every exchange, of every kind, on both kinds of TA.
  for (FirmwareAreas areas : {FirmwareAreas::Two, FirmwareAreas::One}) {
    for (const auto& [step_name, step] : Steps()) {
      for (const auto& kind : FaultKinds()) {
        sim::TaConfig ta;
        ta.areas = areas;
        ta.Fail(step, kind.fault);
        add(std::string(step_name) + "_" + kind.name + "_" + AreasName(areas), ta,
            ExpectedFor(step, kind.name, areas));
      }
    }
  }

  // The TA after the load: another version, or the same in other letters.
  {
    sim::TaConfig ta;
    ta.new_version = "1.00";
    add("NewVersionNotRunning", ta, Outcome::Failed);
  }
  {
    sim::TaConfig ta;
    ta.new_version = "A.01";
    sim::ImageSpec image;
    image.version = "a.01";
    add("NewVersionOtherCase", ta, Outcome::Failed, image);
  }

  // Restarts that take long or never end.
  for (RestartKind kind : {RestartKind::Usb, RestartKind::Uart}) {
    const std::string k = kind == RestartKind::Usb ? "Usb" : "Uart";
    sim::TaConfig one;
    one.areas = FirmwareAreas::One;
    one.restart_kind = kind;
    one.restart_time = 45s;  // a few failed attempts after the load, then an answer
    add("SlowRestartAfterLoad_" + k, one, Outcome::Success);
    one.restart_time = std::chrono::hours(1);
    add("NoRestartAfterLoad_" + k, one, Outcome::Fatal);
    sim::TaConfig two;
    two.restart_kind = kind;
    two.restart_time = std::chrono::hours(1);
    // After "AT%MLR": a port that never opens again is fatal; a port that
    // opens on a mute TA ends the run at the first attempt.
    add("NoRestartAfterMlr_" + k, two, kind == RestartKind::Usb ? Outcome::Fatal : Outcome::Failed);
    two.restart_time = 20s;
    add("SlowRestartAfterMlr_" + k, two, kind == RestartKind::Usb ? Outcome::Success : Outcome::Failed);
  }

  // The line during the transfer.
  struct LineCase {
    const char* name;
    LineEvent event;
    Outcome expect;
  };
  const std::vector<LineCase> lines = {
      {"CtsOffBriefly", {LineEvent::Kind::CtsOff, 500, Ms(5000)}, Outcome::Success},
      {"CtsOffTooLong", {LineEvent::Kind::CtsOff, 500, Ms(40000)}, Outcome::Failed},
      {"DsrOffBriefly", {LineEvent::Kind::DsrOff, 500, Ms(5000)}, Outcome::Success},
      {"DcdOnForGood", {LineEvent::Kind::DcdOn, 100, Micros{0}}, Outcome::Failed},
      {"RingBriefly", {LineEvent::Kind::RingOn, 300, Ms(2000)}, Outcome::Success},
      {"PortVanishes", {LineEvent::Kind::Vanish, 500, Micros{0}}, Outcome::Failed},
      {"PortVanishesBriefly", {LineEvent::Kind::Vanish, 500, Ms(2000)}, Outcome::Failed},
  };
  for (const auto& l : lines) {
    sim::TaConfig ta;
    ta.On(l.event);
    sim::ImageSpec image;
    image.payload_size = 2000;
    add(std::string("Line_") + l.name, ta, l.expect, image);
  }

  // Images the TA refuses, or that do not fit it.
  {
    sim::ImageSpec image;
    image.good_sum = false;
    add("ImageBadSum", {}, Outcome::Failed, image);
  }
  {
    sim::TaConfig ta;
    ta.expected_address = 0x0002B000;
    add("ImageWrongAddress", ta, Outcome::Failed);
  }
  {
    sim::ImageSpec image;
    image.id = "RM999X";
    add("ImageForAnotherProduct", {}, Outcome::Failed, image);
  }
  {
    sim::ImageSpec image;
    image.stamp = false;  // the TA keeps running its old version
    add("ImageWithoutVersionStamp", {}, Outcome::Failed, image);
  }

  // The user: declining the versions, cancelling at many moments.
  add("DeclineVersions", {}, Outcome::Cancelled, {}, [](Scenario& s, Probe& p) {
    s.rig.ui.on_modal = [&p](TForm&) {
      p.cancelled = true;
      return ModalResult::Cancel;
    };
  });
  for (FirmwareAreas areas : {FirmwareAreas::Two, FirmwareAreas::One}) {
    sim::TaConfig ta;
    ta.areas = areas;
    // The erase and the transfer lie between about 1 and 14 s; the cancel
    // button is disabled before and after.
    for (int ms = 0; ms <= 50000; ms += ms < 16000 ? 700 : 5000) {
      add("CancelYes_" + AreasName(areas) + "_" + std::to_string(ms) + "ms", ta, Outcome::Cancelled, {},
          CancelAt(Ms(ms), true));
    }
    add("CancelNo_" + AreasName(areas), ta, Outcome::Success, {}, CancelAt(Ms(11000), false));
  }
  // A question still open when LOADCOM comes is withdrawn; "はい" later finds nothing.
  add("CancelQuestionOpenAtLoadcom", {}, Outcome::Success, {}, [](Scenario& s, Probe& p) {
    WhenTrue(s, [&s] { return s.ta.State() == sim::TaState::Verifying; }, [&s, &p] {
      ClickAt(s, s.rig.loop.Now(), [&s] {
        if (s.status().CancelBtn.Usable()) s.status().CancelBtn.Click();
      });
      ClickAt(s, s.rig.loop.Now() + Ms(2000), [&s, &p] {
        if (!s.status().Bt_yes.Usable()) return;
        s.status().Bt_yes.Click();
        p.cancelled = true;
      });
    });
  });
  return t;
}

INSTANTIATE_TEST_SUITE_P(Sweep, WholeRun, ::testing::ValuesIn(Table()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
}  // namespace tav::test
