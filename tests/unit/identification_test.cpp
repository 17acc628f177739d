// Start of the update run and identification of the TA: the device ID parse
// and the compatibility rule as tables, and whole starts against the
// simulated TA on virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "procedure/identity.h"
#include "shell/main_form.h"
#include "shell/ver_check.h"
#include "sim/ta_model.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

// The texts the user sees, written out here rather than taken from the
// program, so that a changed byte shows.
constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kPortUnusable = "指定されたポートは使用できません。";
constexpr const char* kWrongProduct = "製品IDが異なっています。 製品を確認して下さい。";
constexpr const char* kWrongFile = "製品IDが異なっています。正しいファイルを選択して下さい。";

const std::string kInit = "ATE0Q0V1\\Q3\r";
const std::string kIdentify = "ATI3\\I1\r";
const std::string kVersion = "AT\\I\r";
const std::string kSettings = "AT&Vset\r";

std::string Join(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// Every box of this Part: caption "エラー", error icon, one OK button.
void ExpectErrorBoxes(const Scenario& s, const std::vector<std::string>& texts) {
  EXPECT_EQ(s.BoxTexts(), texts);
  for (const auto& b : s.rig.ui.boxes) {
    EXPECT_EQ(b.caption, "エラー");
    EXPECT_EQ(b.icon, MsgIcon::Error);
    EXPECT_EQ(b.buttons, MsgButtons::Ok);
  }
}

// After the run has ended, more virtual time sends nothing and shows nothing.
void ExpectQuietAfterwards(Scenario& s) {
  const std::string sent = s.ta.HostBytes();
  const std::size_t boxes = s.rig.ui.boxes.size();
  s.rig.loop.RunFor(Ms(60000));
  EXPECT_EQ(s.ta.HostBytes(), sent);
  EXPECT_EQ(s.rig.ui.boxes.size(), boxes);
}

// What the program holds while the version dialog is on screen.
struct AtDialog {
  Bytes ta_id, ta_ver;
  Bool32 double_fw = 0;
  int comm_phase = -1;
  Bool32 task_flag = 0;
  bool main_enabled = true;
  int tm_timeout = -1;
  std::string lb_ver, lb_upver;
  std::string sent;  // bytes the TA had received by then
};

// Records the state when the version dialog shows, and answers "いいえ".
void WatchDialog(Scenario& s, std::optional<AtDialog>& seen) {
  s.rig.ui.on_modal = [&s, &seen](TForm& f) {
    auto& m = s.main();
    auto& dlg = static_cast<TVerCheckDlg&>(f);
    seen = AtDialog{m.Run.Ta_id,   m.Run.Ta_ver,           m.Run.DoubleFW_flag,         PhaseNumber(m.Run.Comm_phase),
                    m.Run.Task_flag, m.Enabled(),      m.Run.Tm_timeout.Interval(), dlg.Lb_ver.Caption(),
                    dlg.Lb_upver.Caption(), s.ta.HostBytes()};
    dlg.CancelBtn.Click();
    return ModalResult::None;
  };
}

// ------------------------------------------------------------ device ID parse

struct IdCase {
  const char* name;
  std::string reply;
  int n;  // bytes received; -1: the whole reply
  bool ok;
  std::string id;
};

class DeviceIdParse : public ::testing::TestWithParam<IdCase> {};

TEST_P(DeviceIdParse, TakesTheWordAfterTheFirstSpaceBehindTheFirstWordAfterTheBlankLine) {
  const IdCase& c = GetParam();
  // The reply in a buffer as the receive step leaves it; bytes behind n are
  // left there on purpose (they must not count).
  std::vector<std::uint8_t> buf(c.reply.begin(), c.reply.end());
  buf.push_back(0);
  const int n = c.n < 0 ? static_cast<int>(c.reply.size()) : c.n;
  Bytes id = "untouched";
  EXPECT_EQ(ParseDeviceId(buf.data(), n, id), c.ok);
  if (c.ok) {
    EXPECT_EQ(id, c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdParse,
    ::testing::Values(
        IdCase{"normal", "\r\nProduct\r\n\r\nAB RM620 XY\r\n\r\nOK\r\n", -1, true, "RM620"},
        IdCase{"simulator_text", "\r\nProduct: ISDN TA 620\r\nFirm area : 1\r\n\r\nID: RM620\r\n\r\nOK\r\n", -1,
               true, "RM620"},
        // No space behind ABCDEFG anywhere: the word after the first space of the reply.
        IdCase{"fallback", "\r\nID 620\r\n\r\nABCDEFG\r\n\r\nOK\r\n", -1, true, "620"},
        IdCase{"fifteen_bytes", "\r\n\r\nW 123456789012345\r\n", -1, true, "123456789012345"},
        IdCase{"sixteen_bytes", "\r\n\r\nW 1234567890123456\r\n", -1, false, ""},
        IdCase{"fifteen_bytes_at_the_end", "\r\n\r\nW 123456789012345", -1, true, "123456789012345"},
        IdCase{"sixteen_bytes_at_the_end", "\r\n\r\nW 1234567890123456", -1, false, ""},
        IdCase{"no_blank_line", "\r\nProduct 620\r\nID: RM620\r\nOK\r\n", -1, false, ""},
        IdCase{"empty_id_before_cr", "\r\n\r\nID: \r\n\r\nOK\r\n", -1, true, ""},
        IdCase{"empty_id_before_space", "\r\n\r\nID:  RM620\r\n", -1, true, ""},
        IdCase{"no_word_after_the_blank_line", "\r\nA B\r\n\r\n \t\r\n\x7f\x81\xfe", -1, false, ""},
        IdCase{"no_space_at_all", "\r\nProduct\r\n\r\nRM620\r\n\r\nOK\r\n", -1, false, ""},
        // Bytes from 0x7F up are no word characters: W is the first word.
        IdCase{"high_bytes_skipped", "\r\n\r\n\x81\x82 W RM620\r\n", -1, true, "RM620"},
        // Only space and CR end the ID.
        IdCase{"lf_inside_the_id", "\r\n\r\nW AB\nCD\r\n", -1, true, "AB\nCD"},
        IdCase{"ends_at_n", "\r\n\r\nW RM620 tail", 10, true, "RM62"},
        IdCase{"blank_line_behind_n", "\r\nX Y\r\n\r\nW Z\r\n", 8, false, ""},
        IdCase{"space_behind_n", "\r\nProduct\r\n\r\nRM620 X", 18, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ compatibility rule

struct CompatCase {
  const char* name;
  Bytes ta_id, bpg_id, ta_ver, bpg_ver;
  bool accept;
};

class CompatibilityRule : public ::testing::TestWithParam<CompatCase> {};

TEST_P(CompatibilityRule, DecidesWhetherTheImageFitsTheTa) {
  const CompatCase& c = GetParam();
  EXPECT_EQ(UpdateRun::IsCompatible(c.ta_id, c.ta_ver, c.bpg_id, c.bpg_ver), c.accept);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, CompatibilityRule,
    ::testing::Values(
        CompatCase{"same_id_digit_digit", "RM620", "RM620", "1.00", "1.01", true},
        CompatCase{"same_id_digit_letter", "RM620", "RM620", "1.00", "1.0a", false},
        CompatCase{"same_id_letter_same_letter", "RM620", "RM620", "1.0a", "2.1a", true},
        CompatCase{"same_id_letter_other_letter", "RM620", "RM620", "1.0a", "1.0b", false},
        CompatCase{"same_id_letter_digit", "RM620", "RM620", "1.0a", "1.01", false},
        CompatCase{"same_id_letter_case_counts", "RM620", "RM620", "1.0a", "1.0A", false},
        CompatCase{"rm630_takes_rm650", "RM630", "RM650", "1.0a", "1.01", true},
        CompatCase{"rm650_refuses_rm630", "RM650", "RM630", "1.00", "1.01", false},
        CompatCase{"last_four_equal", "XRM620", "RM620", "1.0a", "1.01", true},
        CompatCase{"last_four_differ", "R620", "RM620", "1.00", "1.01", false},
        CompatCase{"ta_id_shorter_than_four", "620", "620X", "1.00", "1.01", false},
        CompatCase{"ids_of_four_bytes", "M620", "RM620", "1.00", "1.01", true},
        CompatCase{"ids_differ_in_case", "rm620", "RM620", "1.00", "1.01", false},
        // A missing 4th character is a non-digit that equals nothing.
        CompatCase{"short_image_version_after_digit", "RM620", "RM620", "1.00", "1.0", false},
        CompatCase{"short_image_version_after_letter", "RM620", "RM620", "1.0a", "1.0", false},
        CompatCase{"empty_image_version", "RM620", "RM620", "1.00", "", false},
        CompatCase{"short_ta_version", "RM620", "RM620", "1.0", "1.01", false},
        CompatCase{"both_short", "RM620", "RM620", "1.0", "1.0", false},
        // The versions do not matter when the IDs differ.
        CompatCase{"short_version_other_ids", "XRM620", "RM620", "1.0", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the start

TEST(IdentificationRun, PortThatCannotBeOpenedShowsOnlyThePortMessage) {
  Scenario s;
  s.rig.device.SetPresent(false);
  s.main().CBox_com.SetItemIndex(2);
  s.main().CBox_bps.SetItemIndex(0);
  ASSERT_TRUE(s.Run(Ms(60000)));
  EXPECT_TRUE(s.EndedCleanly());
  ExpectErrorBoxes(s, {kPortUnusable});
  EXPECT_EQ(s.rig.device.OpenFailures(), 1);
  EXPECT_EQ(s.rig.device.LastPort(), "COM3");
  EXPECT_EQ(s.ta.HostBytes(), "");
  EXPECT_TRUE(s.main().Enabled());
  EXPECT_EQ(s.main().Run.Timer2.Interval(), 0);
  ExpectQuietAfterwards(s);

  // Nothing is left over: with the port back, the next Start runs.
  s.rig.device.SetPresent(true);
  std::optional<AtDialog> seen;
  WatchDialog(s, seen);
  ASSERT_TRUE(s.Run());
  EXPECT_TRUE(seen.has_value());
  EXPECT_EQ(s.ta.HostBytes(), Join({kInit, kIdentify, kVersion}));
  EXPECT_EQ(s.BoxTexts().size(), 1u);
}

// A wait of this Part that fails ends the run with one message, chosen by
// whether anything came back, after the silence limit of that wait.
struct FailedWaitCase {
  const char* name;
  sim::Step step;
  sim::Fault fault;
  int commands;     // commands sent, the failed one last
  const char* box;  // the one message
  int silence_ms;   // 0: the reply ends the wait at once
  bool echo = true;  // the TA's echo at power-on (its echo is something received)
};

class FailedWait : public ::testing::TestWithParam<FailedWaitCase> {};

TEST_P(FailedWait, EndsTheRunWithOneMessageAndSendsNothingMore) {
  const FailedWaitCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.Fail(c.step, c.fault);
  cfg.power_on_modes.echo = c.echo;
  Scenario s(cfg);
  ASSERT_TRUE(s.Run(Ms(120000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  ExpectErrorBoxes(s, {c.box});

  const std::vector<std::string> all = {kInit, kIdentify, kVersion, kSettings};
  const std::vector<std::string> sent(all.begin(), all.begin() + c.commands);
  EXPECT_EQ(s.ta.HostBytes(), Join(sent)) << s.ta.Dump();
  ASSERT_EQ(s.Commands(), sent);

  // The limit counts from the last byte received (or from the command).
  Micros last = s.ta.Commands().back().time;
  for (const auto& e : s.ta.Transcript())
    if (e.dir == sim::Dir::FromTa) last = std::max(last, e.time);
  ASSERT_FALSE(s.rig.ui.boxes.empty());
  const auto after = s.rig.ui.boxes[0].at - last;
  if (c.silence_ms > 0) {
    EXPECT_GE(after, Ms(c.silence_ms - 10));
    EXPECT_LE(after, Ms(c.silence_ms + 100));
  } else {
    EXPECT_LE(after, Ms(100));
  }
  ExpectQuietAfterwards(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWait,
    ::testing::Values(
        FailedWaitCase{"first_command_unanswered", sim::Step::ModeInit, sim::Fault::Silence(), 1, kNoResponse, 5000,
                       false},
        FailedWaitCase{"first_command_only_echoed", sim::Step::ModeInit, sim::Fault::Silence(), 1, kBadResponse,
                       5000},
        FailedWaitCase{"first_command_error", sim::Step::ModeInit, sim::Fault::Error(), 1, kBadResponse, 0},
        FailedWaitCase{"identification_unanswered", sim::Step::Identify, sim::Fault::Silence(), 2, kNoResponse,
                       3000},
        // Only the time-out message: the product check does not follow it.
        FailedWaitCase{"identification_error", sim::Step::Identify, sim::Fault::Error(), 2, kBadResponse, 0},
        FailedWaitCase{"identification_garbage", sim::Step::Identify, sim::Fault::Garbage(), 2, kBadResponse, 3000},
        FailedWaitCase{"version_unanswered", sim::Step::VersionQuery, sim::Fault::Silence(), 3, kNoResponse, 3000},
        FailedWaitCase{"version_error", sim::Step::VersionQuery, sim::Fault::Error(), 3, kBadResponse, 0},
        FailedWaitCase{"settings_unanswered", sim::Step::Settings, sim::Fault::Silence(), 4, kNoResponse, 6000},
        FailedWaitCase{"settings_error", sim::Step::Settings, sim::Fault::Error(), 4, kBadResponse, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// How identification replies, device IDs and versions decide the run: on to
// the version dialog, or ended with which message after which command.
struct OutcomeCase {
  const char* name = "";
  std::string identity;  // the whole identification text; empty: the simulator's
  std::string device_id = "RM620";
  std::string ta_version = "1.00";
  std::string image_id = "RM620";
  std::string image_version = "1.01";
  bool dialog = true;         // reaches the version dialog (answered No there)
  std::string ta_id;          // Ta_id at the dialog
  const char* box = nullptr;  // otherwise the one message
  int commands = 3;
};

class IdentificationOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(IdentificationOutcome, DecidesAsTheReplyAndTheImageSay) {
  const OutcomeCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.identity_text = c.identity;
  cfg.device_id = c.device_id;
  cfg.version = c.ta_version;
  sim::ImageSpec image_spec;
  image_spec.id = c.image_id;
  image_spec.version = c.image_version;
  Scenario s(cfg, image_spec);
  std::optional<AtDialog> seen;
  WatchDialog(s, seen);
  ASSERT_TRUE(s.Run(Ms(120000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());

  const std::vector<std::string> all = {kInit, kIdentify, kVersion};
  const std::vector<std::string> sent(all.begin(), all.begin() + c.commands);
  EXPECT_EQ(s.ta.HostBytes(), Join(sent)) << s.ta.Dump();
  EXPECT_EQ(seen.has_value(), c.dialog);
  if (c.dialog) {
    ExpectErrorBoxes(s, {});
    if (seen) {
      EXPECT_EQ(seen->ta_id, c.ta_id);
      EXPECT_EQ(seen->ta_ver, c.ta_version);
    }
  } else {
    ExpectErrorBoxes(s, {c.box});
  }
  ExpectQuietAfterwards(s);
}

OutcomeCase Accepts(const char* name, std::string identity, std::string ta_id) {
  OutcomeCase c;
  c.name = name;
  c.identity = std::move(identity);
  c.ta_id = std::move(ta_id);
  return c;
}
OutcomeCase Refuses(const char* name, std::string identity, const char* box, int commands) {
  OutcomeCase c;
  c.name = name;
  c.identity = std::move(identity);
  c.dialog = false;
  c.box = box;
  c.commands = commands;
  return c;
}
template <class F>
OutcomeCase With(OutcomeCase c, F change) {
  change(c);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationOutcome,
    ::testing::Values(
        Accepts("simulator_reply", "", "RM620"),
        Refuses("no_product_code", "Product: ISDN TA 123\r\nFirm area : 1\r\n\r\nID: RM123", kWrongProduct, 2),
        // The codes count wherever they stand.
        With(Accepts("code_597", "Product: ISDN TA 597\r\nFirm area : 0\r\n\r\nID: RM597", "RM597"),
             [](OutcomeCase& c) { c.image_id = "RM597"; }),
        Accepts("code_620_inside_the_id", "Product: ISDN TA\r\n\r\nID: XRM620", "XRM620"),
        With(Accepts("fallback_id", "ID 620\r\n\r\nABCDEFG", "620"), [](OutcomeCase& c) { c.image_id = "620"; }),
        Accepts("fifteen_byte_id", "Product 620\r\n\r\nID: ABCDEFGHIJRM620", "ABCDEFGHIJRM620"),
        Refuses("sixteen_byte_id", "Product 620\r\n\r\nID: ABCDEFGHIJKRM620", kWrongFile, 2),
        // Verbose framing puts a blank line before the final OK: the parse
        // finds it, falls back to the first space and takes "620", which the
        // rule refuses.
        Refuses("blank_line_only_before_the_ok", "Product 620\r\nID: RM620", kWrongFile, 3),
        // The parse takes an empty ID; the rule refuses it (fewer than four bytes).
        Refuses("empty_id", "Product 620\r\n\r\nID: ", kWrongFile, 3),
        With(Refuses("other_id", "", kWrongFile, 3), [](OutcomeCase& c) { c.image_id = "RM630"; }),
        With(Accepts("rm630_takes_rm650", "Product 620\r\n\r\nID: RM630", "RM630"),
             [](OutcomeCase& c) { c.image_id = "RM650"; }),
        With(Refuses("version_letter_against_digit", "", kWrongFile, 3),
             [](OutcomeCase& c) { c.ta_version = "1.0a"; }),
        With(Accepts("version_same_letter", "", "RM620"),
             [](OutcomeCase& c) {
               c.ta_version = "1.0a";
               c.image_version = "1.1a";
             }),
        // An image whose version field ends early.
        With(Refuses("image_version_short", "", kWrongFile, 3), [](OutcomeCase& c) { c.image_version = "1.0"; })),
    [](const auto& info) { return std::string(info.param.name); });

struct FirmAreaCase {
  const char* name;
  std::string identity;
  bool two_areas;
};

class FirmAreaReport : public ::testing::TestWithParam<FirmAreaCase> {};

TEST_P(FirmAreaReport, SetsOrClearsDoubleFwFlag) {
  const FirmAreaCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.identity_text = c.identity;
  Scenario s(cfg);
  // The opposite of what is expected, as an earlier run may have left it.
  s.main().Run.DoubleFW_flag = c.two_areas ? kFalse : kTrue;
  std::optional<AtDialog> seen;
  WatchDialog(s, seen);
  ASSERT_TRUE(s.Run());
  ASSERT_TRUE(seen.has_value()) << s.ta.Dump();
  EXPECT_EQ(seen->double_fw, c.two_areas ? kTrue : kFalse);
  EXPECT_EQ(s.main().Run.DoubleFW_flag, c.two_areas ? kTrue : kFalse);
  EXPECT_EQ(s.ta.HostBytes(), Join({kInit, kIdentify, kVersion}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmAreaReport,
    ::testing::Values(FirmAreaCase{"one", "Product 620\r\nFirm area : 1\r\n\r\nID: RM620", true},
                      FirmAreaCase{"zero", "Product 620\r\nFirm area : 0\r\n\r\nID: RM620", false},
                      FirmAreaCase{"anywhere", "Product 620\r\n\r\nID: RM620 Firm area : 1x", true},
                      FirmAreaCase{"missing", "Product 620\r\n\r\nID: RM620", false},
                      FirmAreaCase{"other_spacing", "Product 620\r\nFirm area: 1\r\n\r\nID: RM620", false},
                      FirmAreaCase{"lower_case", "Product 620\r\nfirm area : 1\r\n\r\nID: RM620", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ phase 3

// The reply to "AT\I\r" must hold 25 bytes; a shorter one ends the run
// through the time-out handling instead of leaving it stuck.
struct VersionReplyCase {
  const char* name;
  std::string reply;
  bool dialog;
  std::string ta_ver;
};

class VersionReply : public ::testing::TestWithParam<VersionReplyCase> {};

TEST_P(VersionReply, NeedsTwentyFiveBytes) {
  const VersionReplyCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.Fail(sim::Step::VersionQuery, sim::Fault::Replace(c.reply));
  Scenario s(cfg);
  std::optional<AtDialog> seen;
  WatchDialog(s, seen);
  s.main().Run.Ta_ver = "old!";
  ASSERT_TRUE(s.Run(Ms(60000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_EQ(s.ta.HostBytes(), Join({kInit, kIdentify, kVersion}));
  EXPECT_EQ(seen.has_value(), c.dialog);
  if (c.dialog) {
    ExpectErrorBoxes(s, {});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->ta_ver, c.ta_ver);
    EXPECT_EQ(seen->lb_ver, c.ta_ver);
  } else {
    // Something was received, so the second message; and at once, not
    // after another silence limit.
    ExpectErrorBoxes(s, {kBadResponse});
    ASSERT_EQ(s.rig.ui.boxes.size(), 1u);
    EXPECT_LE(s.rig.ui.boxes[0].at - s.ta.Commands().back().time, Ms(200));
    EXPECT_EQ(s.main().Run.Ta_ver, "old!");
  }
  ExpectQuietAfterwards(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionReply,
    ::testing::Values(
        VersionReplyCase{"twenty_five_bytes", "\r\n1.00 2023/04/01\r\n\r\nOK\r\n", true, "1.00"},
        VersionReplyCase{"twenty_four_bytes", "\r\n1.00 2023/04/0\r\n\r\nOK\r\n", false, ""},
        VersionReplyCase{"bare_ok", "\r\nOK\r\n", false, ""},
        // Bytes 2 to 5, whatever they are.
        VersionReplyCase{"bytes_two_to_five", "\r\n2.34-2023/04/01-longer\r\n\r\nOK\r\n", true, "2.34"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentificationRun, VersionDialogShowsBothVersionsWhileNoPhaseRuns) {
  sim::TaConfig cfg;
  cfg.version = "1.23";
  sim::ImageSpec image_spec;
  image_spec.version = "1.45";
  Scenario s(cfg, image_spec);
  std::optional<AtDialog> seen;
  std::string sent_during_dialog;
  s.rig.ui.on_modal = [&](TForm& f) {
    auto& m = s.main();
    auto& dlg = static_cast<TVerCheckDlg&>(f);
    seen = AtDialog{m.Run.Ta_id,    m.Run.Ta_ver,     m.Run.DoubleFW_flag,         PhaseNumber(m.Run.Comm_phase),
                    m.Run.Task_flag, m.Enabled(), m.Run.Tm_timeout.Interval(), dlg.Lb_ver.Caption(),
                    dlg.Lb_upver.Caption(), s.ta.HostBytes()};
    // Ticks that come while the dialog is open start no step.
    s.rig.loop.RunFor(Ms(3000));
    sent_during_dialog = s.ta.HostBytes();
    dlg.CancelBtn.Click();
    return ModalResult::None;
  };
  ASSERT_TRUE(s.Run());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(s.rig.ui.modal_forms, std::vector<std::string>{s.rig.ver().Name()});
  EXPECT_EQ(seen->lb_ver, "1.23");
  EXPECT_EQ(seen->lb_upver, "1.45");
  EXPECT_EQ(seen->ta_ver, "1.23");
  EXPECT_EQ(seen->comm_phase, 0);
  EXPECT_EQ(seen->task_flag, kTrue);
  EXPECT_FALSE(seen->main_enabled);
  EXPECT_EQ(seen->tm_timeout, 0);
  EXPECT_EQ(seen->sent, Join({kInit, kIdentify, kVersion}));
  EXPECT_EQ(sent_during_dialog, seen->sent);
  EXPECT_TRUE(s.EndedCleanly());
}

struct DialogAnswerCase {
  const char* name;
  ModalResult result;  // None: the "いいえ" button
};

class VersionDialogRefused : public ::testing::TestWithParam<DialogAnswerCase> {};

TEST_P(VersionDialogRefused, EndsTheRunWithoutAMessage) {
  Scenario s;
  s.rig.ui.on_modal = [&](TForm& f) {
    if (GetParam().result == ModalResult::None) static_cast<TVerCheckDlg&>(f).CancelBtn.Click();
    return GetParam().result;
  };
  ASSERT_TRUE(s.Run());
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_EQ(s.rig.ui.modal_forms.size(), 1u);
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{});
  EXPECT_FALSE(s.rig.device.IsOpen());
  EXPECT_EQ(s.main().Run.Link.Comm1_Open_flag, kFalse);
  EXPECT_EQ(s.ta.HostBytes(), Join({kInit, kIdentify, kVersion}));
  ExpectQuietAfterwards(s);
}

INSTANTIATE_TEST_SUITE_P(Answers, VersionDialogRefused,
                         ::testing::Values(DialogAnswerCase{"no_button", ModalResult::None},
                                           DialogAnswerCase{"closed", ModalResult::Cancel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentificationRun, SettingsRequestGoesOutWithValbufActiveAndEmpty) {
  Scenario s;
  // Left over from an earlier run: the clear must empty the buffer.
  s.main().Run.Link.Valbuf[0] = 'X';
  struct AtRequest {
    bool valbuf;
    int recv_cnt, maxlen, comm_phase;
    std::uint8_t first;
  };
  std::optional<AtRequest> at;
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    auto& m = s.main();
    if (cmd.bytes == kSettings)
      at = AtRequest{m.Run.Link.Rbuf == m.Run.Link.Valbuf, m.Run.Link.Recv_cnt, m.Run.Link.Rbuf_maxlen, PhaseNumber(m.Run.Comm_phase), m.Run.Link.Valbuf[0]};
  });
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.Commands().size() >= 5; }, Ms(60000))) << s.ta.Dump();
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(at->valbuf);
  EXPECT_EQ(at->recv_cnt, 0);
  EXPECT_EQ(at->maxlen, 9995);
  EXPECT_EQ(at->comm_phase, 4);
  EXPECT_EQ(at->first, 0);
  EXPECT_EQ(s.rig.ui.modal_forms.size(), 1u);
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(s.ta.HostBytes(), Join({kInit, kIdentify, kVersion, kSettings, "AT%MLR\r"}));
}

}  // namespace
}  // namespace tav::test
