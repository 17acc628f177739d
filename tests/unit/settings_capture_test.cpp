// Settings capture: the TA's listing collected in Valbuf and turned into
// the lines to play back, against the simulated TA on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/ta_model.h"
#include "support/run_scenario.h"

namespace tav::test {
namespace {

constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";

const std::string kStartCommands = std::string("ATE0Q0V1\\Q3\r") + "ATI3\\I1\r" + "AT\\I\r" + "AT&Vset\r";
const std::string kMlr = "AT%MLR\r";
const std::string kTrailer = "AT&W\rAT\\T99\r";
const std::string kFinalOk = "\r\nOK\r\n";

std::string ValbufText(UpdateRun& run, int from, int count) {
  return std::string(reinterpret_cast<const char*>(run.Link.Valbuf) + from, static_cast<std::size_t>(count));
}

// What the program holds when the TA takes "AT%MLR\r", the command that
// follows the capture in the same step.
struct AfterCapture {
  bool buf_active;
  int maxlen, recv_cnt;
};

void WatchMlr(RunScenario& s, std::optional<AfterCapture>& seen) {
  s.ta.SetOnCommand([&s, &seen](const sim::HostCommand& cmd) {
    UpdateRun& run = s.run;
    if (cmd.bytes == kMlr) seen = AfterCapture{run.Link.Rbuf == run.Link.Buf, run.Link.Rbuf_maxlen, run.Link.Recv_cnt};
  });
}

// A listing of exactly `size` bytes that begins with E1, Q1 and V0.
std::string ListingOfSize(std::size_t size) {
  std::string l = "ATE1M1Q1V0X4\r\n";
  for (int k = 0; l.size() < size; ++k)
    l += "ATS" + std::to_string(100 + k % 150) + "=" + std::to_string(k % 256) + "\r\n";
  l.resize(size);
  return l;
}

// ------------------------------------------------------------ listings that fit

struct ListingCase {
  const char* name;
  std::string listing;   // what the TA sends before its final OK
  std::string expected;  // the playback text; empty: nothing to play back
};

class SettingsCapture : public ::testing::TestWithParam<ListingCase> {};

TEST_P(SettingsCapture, TurnsTheListingIntoThePlaybackText) {
  const ListingCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.settings_listing = c.listing;
  RunScenario s(cfg);
  // What an earlier run may have left in Valbuf.
  const char stale[] = "ATE1M1Q1V0X4\r\nATS0=0\r\nAT&W\rAT\\T99\r";
  std::memcpy(s.run.Link.Valbuf, stale, sizeof stale - 1);
  s.run.Val_recvcnt = 99;
  std::optional<AfterCapture> seen;
  WatchMlr(s, seen);

  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.Commands().size() >= 5; }, Ms(60000))) << s.ta.Dump();
  UpdateRun& run = s.run;
  EXPECT_EQ(s.ta.HostBytes(), kStartCommands + kMlr);
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{});

  EXPECT_EQ(run.Val_recvcnt, static_cast<int>(c.expected.size()));
  EXPECT_EQ(ValbufText(run, 0, run.Val_recvcnt), c.expected);
  if (c.expected.empty()) {
    // Nothing written over the capture, nothing forced in the stale bytes.
    const std::string capture = c.listing + kFinalOk + std::string(1, '\0');
    EXPECT_EQ(ValbufText(run, 0, static_cast<int>(capture.size())), capture);
    EXPECT_EQ(ValbufText(run, static_cast<int>(capture.size()), 3), std::string(stale + capture.size(), 3));
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->buf_active);
  EXPECT_EQ(seen->maxlen, 256);
  EXPECT_EQ(seen->recv_cnt, 0);
  EXPECT_TRUE(run.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCapture,
    ::testing::Values(
        // Six bytes, the final result alone: nothing to play back.
        ListingCase{"only_the_final_ok", "", ""},
        // Twenty bytes: fourteen of listing, E1 Q1 V0 forced to E0 Q0 V1.
        ListingCase{"twenty_bytes", "ATE1M1Q1V0X4\r\n", "ATE0M1Q0V1X4\r\nAT&W\rAT\\T99\r"},
        ListingCase{"digits_already_right", "ATE0M1Q0V1X4\r\n", "ATE0M1Q0V1X4\r\nAT&W\rAT\\T99\r"},
        ListingCase{"other_digits_kept", "ATE2M1Q9V7X4\r\n", "ATE2M1Q9V7X4\r\nAT&W\rAT\\T99\r"},
        ListingCase{"each_digit_on_its_own", "ATE0M1Q1V1X4\r\n", "ATE0M1Q0V1X4\r\nAT&W\rAT\\T99\r"},
        // Shorter than ten bytes: bytes 7 and 9 are the trailer's, left alone.
        ListingCase{"shorter_than_ten", "ATE1\r\n", "ATE0\r\nAT&W\rAT\\T99\r"},
        ListingCase{"one_byte", "X", "XAT&W\rAT\\T99\r"},
        ListingCase{"simulator_default", std::string(sim::kDefaultListing),
                    "ATE0M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\nAT&W\rAT\\T99\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ long listings

// The capture keeps at most 9995 bytes, so the 12-byte trailer written over
// the final OK always ends inside Valbuf. A longer reply loses its OK and
// the capture ends by its silence limit.
struct LongCase {
  const char* name;
  std::size_t reply_size;  // listing and final OK
  bool fits;
};

class LongListing : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongListing, NeverWritesPastValbuf) {
  const LongCase& c = GetParam();
  const std::string listing = ListingOfSize(c.reply_size - kFinalOk.size());
  const std::string reply = listing + kFinalOk;
  sim::TaConfig cfg;
  cfg.settings_listing = listing;
  RunScenario s(cfg);
  UpdateRun& run = s.run;
  // The bytes behind the capture limit, to see whether anything lands there.
  std::memset(run.Link.Valbuf + 9996, 0x5A, 5);
  std::optional<AfterCapture> seen;
  WatchMlr(s, seen);

  s.PressStart();
  const bool more = s.rig.loop.RunUntil([&] { return s.Commands().size() >= 5 || s.RunEnded(); }, Ms(60000));
  ASSERT_TRUE(more) << s.ta.Dump();
  EXPECT_TRUE(run.GuardsIntact());

  if (c.fits) {
    EXPECT_EQ(s.ta.HostBytes(), kStartCommands + kMlr);
    EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{});
    const int n = static_cast<int>(listing.size());
    ASSERT_EQ(run.Val_recvcnt, n + 12);
    std::string forced = listing;
    forced[3] = '0', forced[7] = '0', forced[9] = '1';
    EXPECT_EQ(ValbufText(run, 0, n), forced);
    EXPECT_EQ(ValbufText(run, n, 12), kTrailer);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->buf_active);
  } else {
    EXPECT_TRUE(s.EndedCleanly());
    EXPECT_EQ(s.ta.HostBytes(), kStartCommands);
    EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kBadResponse});
    // The first 9995 bytes, terminated; the rest was dropped. (Closing the
    // port at the end of the run emptied the text: byte 0 is 0 now.)
    EXPECT_EQ(run.Link.Valbuf[0], 0);
    EXPECT_EQ(ValbufText(run, 1, 9994), reply.substr(1, 9994));
    EXPECT_EQ(run.Link.Valbuf[9995], 0);
    for (int i = 9996; i < 10001; ++i) EXPECT_EQ(run.Link.Valbuf[i], 0x5A) << i;
    // Ended by the capture's own wait: 6000 ms after the TA fell silent.
    Micros last{0};
    for (const auto& e : s.ta.Transcript())
      if (e.dir == sim::Dir::FromTa) last = e.time;
    ASSERT_EQ(s.view.boxes.size(), 1u);
    EXPECT_GE(s.view.boxes[0].at - last, Ms(5990));
    EXPECT_LE(s.view.boxes[0].at - last, Ms(6100));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongListing,
                         ::testing::Values(LongCase{"exactly_9995_bytes", 9995, true},
                                           LongCase{"9996_bytes", 9996, false},
                                           // Would fit the buffer, but not with the trailer behind it.
                                           LongCase{"exactly_10000_bytes", 10000, false},
                                           LongCase{"twelve_thousand_bytes", 12000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that failed while waiting for the listing leaves Valbuf active; the
// next run collects its identification there and still captures rightly.
TEST(SettingsCaptureRun, NextRunAfterAFailedCaptureStartsInValbuf) {
  sim::TaConfig cfg;
  cfg.settings_listing = "ATE1M1Q1V0X4\r\n";
  cfg.Fail(sim::Step::Settings, sim::Fault::Silence());
  RunScenario s(cfg);
  ASSERT_TRUE(s.Run(Ms(60000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kNoResponse});
  EXPECT_EQ(s.ta.HostBytes(), kStartCommands);
  EXPECT_EQ(s.run.Link.Rbuf, s.run.Link.Valbuf);

  std::optional<AfterCapture> seen;
  WatchMlr(s, seen);
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.Commands().size() >= 9; }, Ms(60000))) << s.ta.Dump();
  UpdateRun& run = s.run;
  EXPECT_EQ(s.ta.HostBytes(), kStartCommands + kStartCommands + kMlr);
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kNoResponse});
  EXPECT_EQ(run.Ta_id, "RM620");
  EXPECT_EQ(run.Val_recvcnt, 26);
  EXPECT_EQ(ValbufText(run, 0, 26), "ATE0M1Q0V1X4\r\nAT&W\rAT\\T99\r");
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->buf_active);
  EXPECT_EQ(seen->maxlen, 256);
  EXPECT_TRUE(run.GuardsIntact());
}

}  // namespace
}  // namespace tav::test
