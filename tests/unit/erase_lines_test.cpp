// The modem lines looked at before the erase command, in whole runs on
// virtual time: a TA whose lines would hold every block back (DSR off, or
// RI or DCD on) is never erased; the run ends at once with the transfer's
// failure text, and the cause reaches the faces as the lines read. CTS may
// be off then: it is flow control.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_probe.h"
#include "support/run_scenario.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;
using sim::Step;

// The TA waited for the erase's "Y" and was answered "N" as the run ended.
constexpr const char* kFailedAtThePrompt =
    "バージョンアップに失敗しました。\r\nTAが応答しない場合は、TAの電源を一度切ってから入れ直して下さい。";
constexpr const char* kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";

struct LinesCase {
  std::string name;
  unsigned lines;  // as the TA holds them once it has named itself to the loader (sim::ModemLine bits)
  bool erased;     // the erase goes ahead
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class EraseLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(EraseLines, AreLookedAtBeforeTheTaIsTouched) {
  const LinesCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.erase_time = 1s;
  RunScenario s(cfg);
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    if (cmd.step == Step::FirstY) s.ta.SetModemLines(c.lines);
  });
  // CTS comes back as the erase command waits to go out (it was only flow control).
  s.rig.device.SetDuringWrite([&](const std::uint8_t*, int) {
    if (s.run.Comm_phase == Phase::Erase) s.ta.SetModemLines(sim::kCts | sim::kDsr);
  });
  s.Run();
  // The lines the ending's box tells of, as read.
  std::optional<unsigned> told;
  for (const RunEnding& e : s.view.endings)
    if (e.box && e.box->cause == BoxCause::ModemLines) told = e.box->lines;
  EXPECT_TRUE(s.EndedCleanly());
  if (c.erased) {
    EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
    EXPECT_FALSE(told.has_value());
    return;
  }
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{kFailedAtThePrompt}) << s.ta.Dump();
  EXPECT_EQ(s.view.boxes[0].caption, "エラー");
  EXPECT_FALSE(s.view.program_ends);
  EXPECT_FALSE(s.view.stage_shown);
  EXPECT_TRUE(CommandsOf(s.ta, Step::Erase).empty()) << "the TA was told to erase";
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 0u);
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(*told, c.lines);  // the same bits as the port's ComSignal
  // At once, not after the transfer's 35 s.
  const auto first_y = CommandsOf(s.ta, Step::FirstY);
  ASSERT_FALSE(first_y.empty());
  EXPECT_LT(s.view.boxes[0].at - s.ta.Commands()[first_y.back()].time, Ms(1000));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EraseLines,
    ::testing::Values(LinesCase{"DsrOff", sim::kCts, false}, LinesCase{"DsrAndCtsOff", 0, false},
                      LinesCase{"DcdOn", sim::kCts | sim::kDsr | sim::kDcd, false},
                      LinesCase{"RingOn", sim::kCts | sim::kDsr | sim::kRing, false},
                      LinesCase{"CtsOffOnly", sim::kDsr, true}, LinesCase{"Ready", sim::kCts | sim::kDsr, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tav::test
