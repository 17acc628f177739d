// The erase and the firmware transfer (phases 9 and 11) in whole update
// runs against the simulated TA, on virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/image_header.h"
#include "os/file.h"
#include "procedure/texts.h"
#include "shell/dialog_view.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "support/run_probe.h"
#include "support/scenario.h"
#include "support/transfer_probe.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::LineEvent;
using sim::Step;

constexpr const char* kFailed = "バージョンアップに失敗しました。";
constexpr const char* kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
constexpr const char* kTransferring = "ファームウェアファイルを転送中です。";
constexpr const char* kImageChanged = "ファームウェアファイルが確認後に変更されたため、転送しませんでした。";
constexpr const char* kVanished = "デバイスとの接続が切れました";  // a device gone while open
constexpr Micros kByteTime{87};  // one byte at 115200 bit/s, rounded up

double MsOf(Micros t) { return static_cast<double>(t.count()) / 1000.0; }

sim::TaConfig OneArea() {
  sim::TaConfig c;
  c.areas = sim::FirmwareAreas::One;
  c.erase_time = 1s;
  return c;
}

sim::ImageSpec Payload(std::size_t size) {
  sim::ImageSpec image_spec;
  image_spec.payload_size = size;
  return image_spec;
}

// When the TA took the first command of `step`.
template <class S>
Micros TimeOf(const S& s, Step step) {
  for (const auto& c : s.ta.Commands())
    if (c.step == step) return c.time;
  ADD_FAILURE() << "the TA never took " << sim::StepName(step);
  return Micros(0);
}

std::string BigEndian(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

// A whole run that ends with the new firmware in and the settings restored.
template <class S>
void ExpectCompleted(S& s) {
  EXPECT_TRUE(s.RunEnded()) << s.ta.Dump();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
  EXPECT_TRUE(s.ProgramEnds());
  EXPECT_EQ(s.ta.LoadComCount(), 1);
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
}

// A run that failed in this stage: one error box, the window usable again,
// the application still running, the status dialog gone, the image closed.
void ExpectFailed(Scenario& s, const std::string& text) {
  EXPECT_TRUE(s.RunEnded()) << s.ta.Dump();
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{text}) << s.ta.Dump();
  EXPECT_EQ(s.rig.ui.boxes[0].caption, "エラー");
  EXPECT_EQ(s.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
}

// ------------------------------------------------------------ the erase

// What the TA says during the erase, piece by piece (ms after it took the
// erase "Y"); its own erase output is silenced.
struct ErasePiece {
  int at_ms;
  std::string bytes;
};

struct EraseCase {
  std::string name;
  std::vector<ErasePiece> pieces;
  int erase_cnt_before;        // Erase_cnt as phase 9 begins (phase 8 leaves 0)
  std::vector<int> gauge;      // the gauge after each piece that does not end the erase
  bool ends;                   // the erase ends and the transfer follows
  int erase_cnt_after;
};

class EraseTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseTest, ProgressAndEnd) {
  const EraseCase& c = GetParam();
  Scenario s(OneArea().Fail(Step::Erase, Fault::Silence()));
  std::vector<int> gauge;
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    if (cmd.step != Step::Erase) return;
    s.main().Run.Erase_cnt = c.erase_cnt_before;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const ErasePiece& p = c.pieces[i];
      s.rig.loop.ScheduleAfter(Ms(p.at_ms), [&s, bytes = p.bytes] { s.rig.device.SendToHost(bytes); });
      // Looked at 10 ms later, while the erase is still on.
      s.rig.loop.ScheduleAfter(Ms(p.at_ms + 10), [&s, &gauge] {
        if (s.main().Run.Comm_phase == Phase::Erase) gauge.push_back(s.status().Gauge1.Progress());
      });
    }
  });
  std::optional<int> cnt_at_end;
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::Transfer || s.RunEnded(); }, Ms(60000)));
  cnt_at_end = s.main().Run.Erase_cnt;
  s.RunToEnd();

  EXPECT_EQ(gauge, c.gauge);
  EXPECT_EQ(*cnt_at_end, c.erase_cnt_after);
  if (c.ends) {
    ExpectCompleted(s);
    EXPECT_EQ(s.ta.TransferHeader().size(), 10u);
  } else {
    ExpectFailed(s, kFailed);
    EXPECT_EQ(s.ta.TransferHeader(), "") << "no header after a failed erase";
    // 15 s of silence after the last byte that came (or after the "Y").
    const Micros last = TimeOf(s, Step::Erase) + Ms(c.pieces.empty() ? 0 : c.pieces.back().at_ms);
    EXPECT_NEAR(MsOf(s.rig.ui.boxes[0].at - last), 15000.0, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, EraseTest,
    ::testing::Values(
        // Bytes of the read count, not stars: 3 x 28 = 84, then 168 shown as 100.
        EraseCase{"StarsCountBytes", {{100, "*ab"}, {200, "*cd"}, {1200, "\r\nCOM\r\n"}}, 0, {84, 100}, true, 6},
        EraseCase{"ThreeByteComDoesNotEnd", {{100, "*ab"}, {1200, "COM"}}, 0, {84, 84}, false, 3},
        EraseCase{"ComWithStarEndsUncounted", {{1200, "*COM"}}, 0, {}, true, 0},
        EraseCase{"ComSplitAcrossReads", {{1200, "*\r\nCO"}, {1250, "M\r\n"}}, 0, {100}, true, 5},
        EraseCase{"ComOneLetterARead", {{1200, "C"}, {1250, "O"}, {1300, "M"}}, 0, {0, 0}, true, 0},
        EraseCase{"NoComAcrossReadsOfOtherText", {{1200, "CO"}, {1250, "*M"}}, 0, {0, 56}, false, 2},
        // Erase_cnt x 28 past 2^31 still shows 100, not a wrapped negative.
        EraseCase{"WideGaugeArithmetic", {{100, "*ab"}, {1200, "\r\nCOM\r\n"}}, 100000000, {100}, true, 100000003},
        EraseCase{"Silence", {}, 0, {}, false, 0}),
    [](const auto& info) { return info.param.name; });

// More than the receive buffer's 256 bytes in one burst: the rest is read
// on the next turn at once, it does not wait for something to wake the loop.
TEST(Transfer, EraseBurstLongerThanTheBufferIsReadToItsEnd) {
  RunScenario s(OneArea().Fail(Step::Erase, Fault::Silence()));
  const std::string burst = "*" + std::string(292, '.') + "\r\nCOM\r\n";
  Micros sent{0};
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    if (cmd.step != Step::Erase) return;
    s.rig.loop.ScheduleAfter(1200ms, [&] {
      sent = s.rig.loop.Now();
      s.rig.device.SendToHost(burst);
    });
  });
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  EXPECT_EQ(s.run.Erase_cnt, 256) << "the first read, with the star, counts";
  ASSERT_FALSE(probe.Bytes().empty());
  EXPECT_LT(MsOf(probe.Bytes().front().at - sent), 1.0) << "the header follows the burst at once";
}

// ------------------------------------------------------------ payloads

class PayloadTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PayloadTest, ArrivesWholeInBlocksOfFifty) {
  const std::size_t size = GetParam();
  Scenario s(OneArea(), Payload(size));
  TransferProbe probe(s.ta, s.rig.device);
  // The gauge during the transfer, with what was left to send at each value.
  std::vector<std::pair<int, int>> gauge;
  s.status().Gauge1.Subscribe([&](Control&) {
    if (s.main().Run.Comm_phase == Phase::Transfer) gauge.emplace_back(s.status().Gauge1.Progress(), s.main().Run.Send_cnt);
  });
  s.Run();
  ExpectCompleted(s);

  const std::string image = sim::MakeImage(s.image_spec);
  EXPECT_EQ(s.ta.TransferHeader(), std::string("A") + std::string("\x00\x01\xA0\x00", 4) +
                                       BigEndian(static_cast<std::uint32_t>(size - 4)) + "\r");
  EXPECT_EQ(s.ta.AnnouncedSize(), size - 4);
  EXPECT_TRUE(s.ta.Payload() == sim::PayloadOf(image)) << "the payload arrived changed";

  // The header in one write, then blocks of 50 and a shorter last one, and
  // never more than two blocks at the port besides the byte on the wire.
  const auto writes = probe.Writes();
  ASSERT_EQ(writes.size(), 1 + (size + 49) / 50);
  EXPECT_EQ(writes[0].size, 10);
  for (std::size_t i = 1; i < writes.size(); ++i) {
    const int expected = i + 1 < writes.size() || size % 50 == 0 ? 50 : static_cast<int>(size % 50);
    ASSERT_EQ(writes[i].size, expected) << "write " << i;
  }
  EXPECT_LE(probe.MaxQueued(), 2 * 50);

  // The gauge never goes back and shows 100 once less than 1 % is left.
  ASSERT_FALSE(gauge.empty());
  for (std::size_t i = 1; i < gauge.size(); ++i) EXPECT_GE(gauge[i].first, gauge[i - 1].first);
  EXPECT_EQ(gauge.back().first, 100);
  for (const auto& [value, left] : gauge)
    if (value == 100) {
      EXPECT_LT(static_cast<long long>(left) * 100, static_cast<long long>(size));
      break;
    }
}

INSTANTIATE_TEST_SUITE_P(Transfer, PayloadTest, ::testing::Values(50u, 51u, 100000u));

// A queued block is looked at again within a few milliseconds of leaving
// the port: the transfer does not wait for the next dispatcher tick.
TEST(Transfer, NextBlockFollowsTheDrainedOneAtOnce) {
  RunScenario s(OneArea(), Payload(5000));
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  const auto writes = probe.Writes();
  ASSERT_EQ(writes.size(), 101u);
  Micros worst{0};
  for (std::size_t i = 2; i < writes.size(); ++i) worst = std::max(worst, writes[i].first - writes[i - 1].last);
  EXPECT_LE(MsOf(worst), 1.0);
}

// The sending stage against the ways drivers tell their output queue:
// a UART whose queue falls byte by byte; a USB adapter (ftdi_sio and
// usbserial on Linux, FTDI's driver on Windows) that counts each block
// whole until its USB transfer completes, up to a millisecond after its
// last byte, so its queue reads the block or nothing; the same with the
// 128-byte buffer of a real FTDI chip, whose queue reads empty while the
// chip still holds bytes; and a port that hides its queue (a
// pseudo-terminal, Wine's COM ports). Wakes come on time or late by up to
// 5 ms, as on a busy machine or with the system's coarse timer (a block is
// 4.3 ms of the line at 115200 bit/s); the TA may drop CTS for a second in
// the middle.
struct PacingCase {
  std::string name;
  QueueReport::Kind queue;
  int chip_buffer;
  int max_late_us;
  Micros cts_hold;  // 0: CTS stays on
};

class QueuePacing : public ::testing::TestWithParam<PacingCase> {};

constexpr auto kUart = QueueReport::Kind::Bytes;
constexpr auto kUsb = QueueReport::Kind::Transfers;
constexpr auto kHidden = QueueReport::Kind::Hidden;
constexpr Micros kHold = Micros(1'000'000);

TEST_P(QueuePacing, TheLineNeverIdlesAndNothingRunsAhead) {
  constexpr std::size_t kPayload = 20000;
  const PacingCase& c = GetParam();
  sim::TaConfig cfg = OneArea();
  if (c.cts_hold > Micros(0)) cfg.On(LineEvent{LineEvent::Kind::CtsOff, kPayload / 2, c.cts_hold});
  RunScenario s(cfg, Payload(kPayload));
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> late(0, c.max_late_us), completion(0, 1000);
  QueueReport report;
  report.kind = c.queue;
  report.chip_buffer = c.chip_buffer;
  report.completion_delay = [&] { return Micros(completion(rng)); };
  s.rig.device.SetQueueReport(report);
  s.rig.loop.SetWakeLateness([&] { return Micros(late(rng)); });
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  const auto& bytes = probe.Bytes();
  ASSERT_EQ(bytes.size(), 10u + kPayload);

  // When a block is handed over, at most a block, what 1 ms of the line
  // carries and the byte on the wire are still owed, so the port never
  // holds much more than two blocks. A hold keeps back what the line owed
  // when CTS dropped: one more block and a millisecond then. A port that
  // cannot show all that waits (a queue that reads empty, a chip's buffer)
  // leaves the line's account to learn of the hold at the next look, which
  // may come as late as a wake can.
  const auto& handovers = probe.Handovers();
  ASSERT_GT(handovers.size(), 1u);
  const bool shows_all = c.queue != kHidden && c.chip_buffer == 0;
  const int late_bytes = c.max_late_us * 115200 / 10 / 1'000'000;
  const int owed = c.cts_hold == Micros(0) ? 50 + 12 + 1 : 2 * (50 + 12) + 1 + (shows_all ? 0 : late_bytes);
  for (std::size_t i = 1; i < handovers.size(); ++i)
    ASSERT_LE(handovers[i].earlier, owed) << "block " << i << " at " << MsOf(handovers[i].at) << " ms";

  // From the first payload byte (the header goes a phase tick earlier), the
  // line's time and the hold, within 1 %.
  const double line_ms = MsOf(kByteTime) * kPayload;
  EXPECT_LE(MsOf(bytes.back().at - bytes[10].at), line_ms * 1.01 + MsOf(c.cts_hold));

  if (c.cts_hold > Micros(0)) {
    // While CTS is off no block is handed over, and the line stops with
    // the byte under way.
    ASSERT_GE(probe.LineChanges().size(), 2u);
    const Micros off = probe.LineChanges()[0], on = probe.LineChanges()[1];
    for (const auto& h : handovers) EXPECT_FALSE(h.at > off && h.at < on) << "a block at " << MsOf(h.at) << " ms";
    for (const auto& b : bytes) EXPECT_FALSE(b.at > off + kByteTime && b.at < on) << "a byte at " << MsOf(b.at) << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, QueuePacing,
                         ::testing::Values(PacingCase{"UartLate", kUart, 0, 5000, Micros(0)},
                                           PacingCase{"UartLateWithCtsHold", kUart, 0, 5000, kHold},
                                           PacingCase{"UsbLate", kUsb, 0, 5000, Micros(0)},
                                           PacingCase{"UsbLateWithCtsHold", kUsb, 0, 5000, kHold},
                                           PacingCase{"UsbChipBufferLate", kUsb, 128, 5000, Micros(0)},
                                           PacingCase{"UsbChipBufferLateWithCtsHold", kUsb, 128, 5000, kHold},
                                           PacingCase{"HiddenOnTime", kHidden, 0, 0, Micros(0)},
                                           PacingCase{"HiddenLate", kHidden, 0, 5000, Micros(0)},
                                           PacingCase{"HiddenLateWithCtsHold", kHidden, 0, 5000, kHold}),
                         [](const auto& info) { return info.param.name; });

// The smallest image that can be sent: its payload is the trailer alone,
// so the TA is told 0 bytes and sent 4.
// The smallest image that announces a program: one byte besides the trailer.
TEST(Transfer, OneByteBeyondTheTrailerAnnouncesOne) {
  sim::ImageSpec image = Payload(5);
  image.stamp = false;
  sim::TaConfig cfg = OneArea();
  cfg.new_version = "1.01";
  RunScenario s(cfg, image);
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  EXPECT_EQ(s.ta.TransferHeader().substr(5, 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 5u);
  ASSERT_EQ(probe.Writes().size(), 2u);  // the header, then one block of 5
}

// The trailer alone announces nothing to load: the TA would be erased for
// nothing. The image is refused with the other unsendable ones, before the
// port is opened.
TEST(Transfer, TheTrailerAloneIsRefusedBeforeThePortOpens) {
  sim::ImageSpec image = Payload(4);
  image.stamp = false;
  RunScenario s(OneArea(), image);
  try {
    s.PressStart();
    ADD_FAILURE() << "the image was taken";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), kTextReadPastEnd);
  }
  EXPECT_EQ(s.rig.device.OpenCount(), 0);
  EXPECT_TRUE(s.ta.Commands().empty());
  EXPECT_FALSE(s.ta.Erased());
  EXPECT_TRUE(s.EndedCleanly());
}

// ------------------------------------------------------------ modem lines

struct LineCase {
  std::string name;
  LineEvent::Kind kind;
};

class ModemLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ModemLineTest, NoBlockWhileTheLinesAreNotExactlyCtsAndDsr) {
  sim::TaConfig cfg = OneArea();
  cfg.On(LineEvent{GetParam().kind, 100, 2s});
  RunScenario s(cfg, Payload(1000));
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  EXPECT_TRUE(s.ta.Payload() == sim::PayloadOf(sim::MakeImage(s.image_spec)));

  ASSERT_GE(probe.LineChanges().size(), 2u);
  const Micros on = probe.LineChanges()[0], off = probe.LineChanges()[1];
  EXPECT_NEAR(MsOf(off - on), 2000.0, 0.01);
  bool resumed = false;
  for (const auto& h : probe.Handovers()) {
    EXPECT_FALSE(h.at > on && h.at <= off) << "a block handed over " << MsOf(h.at - on) << " ms into the hold";
    if (!resumed && h.at > off) {
      resumed = true;
      // Nothing wakes the loop when the lines come back: it looks again soon.
      EXPECT_LE(MsOf(h.at - off), 1.0);
    }
  }
  EXPECT_TRUE(resumed);
}

TEST_P(ModemLineTest, HeldFor35sFails) {
  sim::TaConfig cfg = OneArea();
  cfg.On(LineEvent{GetParam().kind, 100, 0us});
  Scenario s(cfg, Payload(1000));
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectFailed(s, kFailed);
  // Nothing is handed over once the line changed at the 100th byte; what
  // was handed over before still goes out unless CTS holds it.
  ASSERT_FALSE(probe.LineChanges().empty());
  const Micros changed = probe.LineChanges()[0];
  std::size_t handed = 0;
  for (const auto& h : probe.Handovers()) {
    EXPECT_LE(h.at, changed);
    handed += static_cast<std::size_t>(h.size);
  }
  const std::size_t payload_handed = handed - 10;  // less the header
  EXPECT_EQ(s.ta.PayloadBytesReceived(), GetParam().kind == LineEvent::Kind::CtsOff ? 100u : payload_handed);
  // 35 s after the last block was written.
  EXPECT_NEAR(MsOf(s.rig.ui.boxes[0].at - probe.Handovers().back().at), 35000.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Transfer, ModemLineTest,
                         ::testing::Values(LineCase{"CtsOff", LineEvent::Kind::CtsOff},
                                           LineCase{"DsrOff", LineEvent::Kind::DsrOff},
                                           LineCase{"DcdOn", LineEvent::Kind::DcdOn},
                                           LineCase{"RingOn", LineEvent::Kind::RingOn}),
                         [](const auto& info) { return info.param.name; });

// A write the port takes only in part (the TA holds CTS off past the write
// time-out of 1000 + 50 x 100 ms): the rest goes out first, nothing is lost.
TEST(Transfer, PartialWriteUnderCtsLosesNothing) {
  sim::TaConfig cfg = OneArea();
  cfg.On(LineEvent{LineEvent::Kind::CtsOff, 110, 8s});
  RunScenario s(cfg, Payload(1000));
  s.rig.device.SetOutputCapacity(20);
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 1000u);
  EXPECT_TRUE(s.ta.Payload() == sim::PayloadOf(sim::MakeImage(s.image_spec)));
  // The hold really outlasted the write: nothing reached the TA meanwhile.
  ASSERT_GE(probe.LineChanges().size(), 2u);
  for (const auto& b : probe.Bytes())
    EXPECT_FALSE(b.at > probe.LineChanges()[0] && b.at < probe.LineChanges()[1]);
}

// ------------------------------------------------------------ the verdict

struct VerdictCase {
  std::string name;
  bool good_sum;  // false: the loader refuses the image
  std::optional<Fault> fault;
  bool succeeds;
  double fails_after_ms;  // after the last payload byte, for a failure
  // A TA that restarts into its new firmware keeps the port (a UART), so
  // that a verdict never read fails by the time limit, not by a lost port.
  bool keeps_port = false;
};

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, IsFoundInWhatTheReceivingStageRead) {
  const VerdictCase& c = GetParam();
  sim::TaConfig cfg = OneArea();
  if (c.fault) cfg.Fail(Step::Verdict, *c.fault);
  if (c.keeps_port) cfg.restart_kind = sim::RestartKind::Uart;
  sim::ImageSpec image_spec = Payload(1000);
  image_spec.good_sum = c.good_sum;
  Scenario s(cfg, image_spec);
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 1000u);
  if (c.succeeds) {
    ExpectCompleted(s);
  } else {
    ExpectFailed(s, kFailed);
    EXPECT_NEAR(MsOf(s.rig.ui.boxes[0].at - probe.Bytes().back().at), c.fails_after_ms, 1.0);
  }
}

// The TA answers 20 ms after the last byte plus its 300 ms verdict delay;
// a split's second piece comes 200 ms after the first.
INSTANTIATE_TEST_SUITE_P(
    Transfer, VerdictTest,
    ::testing::Values(VerdictCase{"Whole", true, std::nullopt, true, 0},
                      VerdictCase{"SplitAfterLOADC", true, Fault::SplitAt(7, 200ms), true, 0},
                      VerdictCase{"Trickled", true, Fault::Trickle(5ms), true, 0},
                      VerdictCase{"BareSevenBytes", true, Fault::Replace("LOADCOM"), true, 0},
                      VerdictCase{"Refused", false, std::nullopt, false, 320},
                      VerdictCase{"RefusedSplit", false, Fault::SplitAt(7, 200ms), false, 520},
                      // Fewer than 7 bytes in all are never read.
                      VerdictCase{"SixBytesNeverRead", true, Fault::Replace("OADCOM"), false, 35000, true}),
    [](const auto& info) { return info.param.name; });

// A verdict behind more than the buffer's 256 bytes is read in the same
// breath: the port is closed for the restart as the verdict arrives.
TEST(Transfer, VerdictBehindALongBurstIsReadAtOnce) {
  RunScenario s(OneArea().Fail(Step::Verdict, Fault::Replace(std::string(300, '.') + "\r\nLOADCOM\r\n")), Payload(1000));
  TransferProbe probe(s.ta, s.rig.device);
  s.Run();
  ExpectCompleted(s);
  const Micros verdict = probe.Bytes().back().at + s.ta.Config().reply_delay + s.ta.Config().verdict_delay;
  std::optional<Micros> closed;
  for (const auto& e : s.ta.Transcript())
    if (!closed && e.time >= verdict && e.dir == sim::Dir::Event && e.bytes == "host closed the port") closed = e.time;
  ASSERT_TRUE(closed.has_value());
  EXPECT_LT(MsOf(*closed - verdict), 1.0);
}

// "LOADERR" that comes while blocks still go out waits in the port and is
// read as soon as the last block has left.
TEST(Transfer, LoaderrDuringSendingIsReadAfterTheLastBlock) {
  Scenario s(OneArea(), Payload(1000));
  TransferProbe probe(s.ta, s.rig.device);
  bool injected = false;
  s.status().Gauge1.Subscribe([&](Control&) {
    if (!injected && s.main().Run.Comm_phase == Phase::Transfer && s.main().Run.Send_cnt <= 800) {
      injected = true;
      s.rig.loop.ScheduleAfter(1ms, [&] { s.rig.device.SendToHost("\r\nLOADERR\r\n"); });
    }
  });
  s.Run();
  ASSERT_TRUE(injected);
  // Every block was still sent, and the run failed before the TA's own
  // verdict (320 ms after the last byte) could have come.
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 1000u);
  ExpectFailed(s, kFailed);
  EXPECT_LT(MsOf(s.rig.ui.boxes[0].at - probe.Bytes().back().at), 1.0);
}

// ------------------------------------------------------------ the image

// The image is held open from Start to the end of the transfer: a file
// removed or replaced meanwhile changes nothing. One written over in place
// is noticed by its size or header, and the run ends before the transfer
// header is sent (before the erase, when it happened before the erase).
struct ImageChangeCase {
  std::string name;
  bool before_erase;  // at the version confirmation; else during the erase
  enum { Remove, RenameOver, WriteOver, CutShort } change;
  bool completes;  // else the run ends before anything is sent
};

class ImageChangeTest : public ::testing::TestWithParam<ImageChangeCase> {};

TEST_P(ImageChangeTest, TheImageCheckedAtStartIsSentOrNothing) {
  const ImageChangeCase& c = GetParam();
  Scenario s(OneArea(), Payload(1000));
  const std::string original = sim::MakeImage(s.image_spec);
  sim::ImageSpec other_spec = Payload(1000);  // the same size: another product's image
  other_spec.id = "RM999";
  other_spec.seed = 7;
  const std::string other = sim::MakeImage(other_spec);
  // Windows may refuse to remove or replace a file that is open: then
  // nothing changed either, and the same outcome is due.
  auto change = [&] {
    std::error_code ec;
    switch (c.change) {
      case ImageChangeCase::Remove:
        std::filesystem::remove(s.image_path, ec);
        break;
      case ImageChangeCase::RenameOver:
        sim::WriteImage(s.image_path + ".new", other_spec);
        std::filesystem::rename(s.image_path + ".new", s.image_path, ec);
        break;
      case ImageChangeCase::WriteOver: {
        std::ofstream f(s.image_path, std::ios::binary | std::ios::in | std::ios::out);  // the same file, no truncation
        f.write(other.data(), static_cast<std::streamsize>(other.size()));
        break;
      }
      case ImageChangeCase::CutShort:
        std::filesystem::resize_file(s.image_path, 24 + 100);
        break;
    }
  };
  if (c.before_erase) {
    s.rig.ui.on_modal = [&](TForm&) {
      change();
      return ModalResult::Ok;
    };
  } else {
    s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
      if (cmd.step == Step::Erase) change();
    });
  }
  s.Run(Ms(120000));
  if (c.completes) {
    ExpectCompleted(s);
    EXPECT_TRUE(s.ta.Payload() == sim::PayloadOf(original)) << "not the image checked at Start";
    return;
  }
  // Found before the erase, the TA still waits for its "Y": it is answered
  // "N" and keeps its program, and the box says it may need switching off.
  ExpectFailed(s, std::string(kFailed) + "\r\n" + kImageChanged +
                      (c.before_erase ? std::string("\r\n") + texts::kSwitchOffIfSilent : std::string()));
  EXPECT_EQ(s.ta.TransferHeader(), "");
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 0u);
  EXPECT_EQ(CommandsOf(s.ta, Step::Erase).empty(), c.before_erase) << "erased for nothing";
  EXPECT_EQ(s.ta.Erased(), !c.before_erase);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, ImageChangeTest,
    ::testing::Values(ImageChangeCase{"RemovedDuringTheErase", false, ImageChangeCase::Remove, true},
                      ImageChangeCase{"ReplacedDuringTheErase", false, ImageChangeCase::RenameOver, true},
                      ImageChangeCase{"WrittenOverDuringTheErase", false, ImageChangeCase::WriteOver, false},
                      ImageChangeCase{"CutShortDuringTheErase", false, ImageChangeCase::CutShort, false},
                      ImageChangeCase{"ReplacedBeforeTheErase", true, ImageChangeCase::RenameOver, true},
                      ImageChangeCase{"WrittenOverBeforeTheErase", true, ImageChangeCase::WriteOver, false}),
    [](const auto& info) { return info.param.name; });

// Cut short in place during the transfer: the blocks stop where the file
// ends, and the run ends at once.
TEST(Transfer, ImageCutShortDuringTheTransferEndsTheRunAtOnce) {
  Scenario s(OneArea(), Payload(1000));
  TransferProbe probe(s.ta, s.rig.device);
  bool cut = false;
  std::function<void()> watch = [&] {
    if (!cut && s.ta.PayloadBytesReceived() >= 200) {
      std::filesystem::resize_file(s.image_path, 24 + 300);
      cut = true;
      return;
    }
    s.rig.loop.ScheduleAfter(Ms(1), watch);
  };
  s.rig.loop.ScheduleAfter(Ms(1), watch);
  s.Run(Ms(120000));
  ExpectFailed(s, kFailed);
  // Nothing past the new end was handed over, and the run ended at the
  // first look after the last block, while that block was still going out.
  std::size_t handed = 0;
  for (const auto& h : probe.Handovers()) handed += static_cast<std::size_t>(h.size);
  EXPECT_EQ(handed, 10u + 300u);
  EXPECT_LE(s.ta.PayloadBytesReceived(), 300u);
  EXPECT_TRUE(sim::PayloadOf(sim::MakeImage(s.image_spec)).starts_with(s.ta.Payload()));
  EXPECT_LT(MsOf(s.rig.ui.boxes[0].at - probe.Handovers().back().at), 50 * MsOf(kByteTime) + 1.0);
}

TEST(Transfer, GaugeArithmeticOfALargeImageIsWide) {
  // Send_cnt x 100 past 2^31: half of a 50 MB image left shows 50.
  Rig rig;
  TMain_Form& m = rig.main();
  const auto path = std::filesystem::temp_directory_path() / ("tav_wide_" + std::to_string(::getpid()));
  sim::ImageSpec image_spec = Payload(100);
  sim::WriteImage(path.string(), image_spec);
  m.Run.Link.Comm1Open();
  ASSERT_TRUE(m.Run.Link.Comm1_Open_flag);
  m.Run.Bpg_file.Open(path.string());
  m.Run.Bpg_file.Seek(24);
  m.Run.Bpg_size = 50'000'000;
  m.Run.Send_cnt = 25'000'050;
  EXPECT_TRUE(m.Run.SendNextBlock());
  EXPECT_EQ(m.Run.Send_cnt, 25'000'000);
  EXPECT_EQ(rig.status().Gauge1.Progress(), 50);
  m.Run.Comm_Terminate();
  EXPECT_FALSE(m.Run.Bpg_file.IsOpen());
  std::filesystem::remove(path);
}

// ------------------------------------------------------------ the end of the port

TEST(Transfer, DeviceVanishingMidTransferEndsTheRun) {
  sim::TaConfig cfg = OneArea();
  cfg.On(LineEvent{LineEvent::Kind::Vanish, 500, 0us});
  Scenario s(cfg, Payload(1000));
  s.Run();
  ExpectFailed(s, kVanished);
  EXPECT_EQ(s.ta.PayloadBytesReceived(), 500u);
}

// ------------------------------------------------------------ cancel

struct CancelCase {
  std::string name;
  bool in_erase;  // else during the transfer
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

// The abort ends the run at once; the TA's program is gone by then (its
// erase began with the "Y"), and the box says so and what to do.
TEST_P(CancelTest, EndsTheRunSayingTheTaIsErased) {
  const bool in_erase = GetParam().in_erase;
  sim::TaConfig cfg = OneArea();
  cfg.erase_time = 4s;
  Scenario s(cfg, Payload(20000));
  bool asked = false, question_shown = false;
  std::size_t sent_at_cancel = 0;
  auto cancel = [&] {
    asked = true;
    s.rig.loop.Post([&] { s.status().KeyEscape(); });
    s.rig.loop.ScheduleAfter(200ms, [&] {
      s.rig.loop.Post([&] {
        question_shown = s.status().Bt_yes.Visible() &&
                         s.status().Lb_msg.Caption() == "バージョンアップを中止します。よろしいですか？";
        sent_at_cancel = s.ta.HostBytes().size();
        s.status().Bt_yes.Click();
      });
    });
  };
  if (in_erase) {
    s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
      if (cmd.step == Step::Erase) s.rig.loop.ScheduleAfter(1s, cancel);
    });
  } else {
    s.status().Gauge1.Subscribe([&](Control&) {
      if (!asked && s.main().Run.Comm_phase == Phase::Transfer && s.status().Gauge1.Progress() >= 10) cancel();
    });
  }
  s.Run();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(question_shown);
  EXPECT_TRUE(s.RunEnded());
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{texts::kAbortedErased});
  EXPECT_EQ(s.rig.ui.boxes[0].caption, "エラー");
  EXPECT_EQ(s.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_TRUE(s.main().Enabled());
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
  // Nothing went out after the cancel (a block already queued is purged).
  EXPECT_EQ(s.ta.HostBytes().size(), sent_at_cancel);
  if (in_erase)
    EXPECT_EQ(s.ta.TransferHeader(), "");
  else
    EXPECT_LT(s.ta.PayloadBytesReceived(), 20000u);
}

INSTANTIATE_TEST_SUITE_P(Transfer, CancelTest,
                         ::testing::Values(CancelCase{"DuringErase", true}, CancelCase{"DuringTransfer", false}),
                         [](const auto& info) { return info.param.name; });

TEST(Transfer, AbortDeclinedRestoresTheLineAndTheTransferGoesOn) {
  Scenario s(OneArea(), Payload(20000));
  bool asked = false;
  std::string during;
  s.status().Gauge1.Subscribe([&](Control&) {
    if (asked || s.main().Run.Comm_phase != Phase::Transfer || s.status().Gauge1.Progress() < 10) return;
    asked = true;
    s.rig.loop.Post([&] { s.status().CancelBtn.Click(); });
    s.rig.loop.ScheduleAfter(300ms, [&] {
      s.rig.loop.Post([&] {
        during = s.status().Lb_msg.Caption();
        s.status().Bt_no.Click();
      });
    });
  });
  s.Run();
  ASSERT_TRUE(asked);
  EXPECT_EQ(during, "バージョンアップを中止します。よろしいですか？");
  ExpectCompleted(s);
}

// The question asked during the transfer cannot survive the last block's
// hand-over: from there the TA decides (it goes on to "LOADCOM" and the new
// firmware whatever the port does), and "はい" would end the run silently
// with the settings never restored.
TEST(Transfer, AbortQuestionIsWithdrawnAtTheLastBlock) {
  Scenario s(OneArea(), Payload(1000));
  int asked_in_phase = 0;
  s.status().Gauge1.Subscribe([&](Control&) {
    if (asked_in_phase != 0 || s.main().Run.Comm_phase != Phase::Transfer || s.status().Gauge1.Progress() < 30) return;
    asked_in_phase = PhaseNumber(s.main().Run.Comm_phase);
    s.status().CancelBtn.Click();
  });
  // At the moment the TA has the whole payload (before its verdict).
  bool open_at_payload = true, enabled_at_payload = true;
  s.ta.SetOnPayload([&](const std::string&) {
    open_at_payload = s.status().Bt_yes.Visible();
    enabled_at_payload = s.status().CancelBtn.Enabled();
    s.status().Bt_yes.Click();
    s.status().KeyEscape();
  });
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::LoadRestart || s.RunEnded(); }, Ms(60000)));
  ASSERT_EQ(s.main().Run.Comm_phase, Phase::LoadRestart);
  EXPECT_EQ(asked_in_phase, 11);
  EXPECT_FALSE(open_at_payload);
  EXPECT_FALSE(enabled_at_payload);
  auto& st = s.status();
  EXPECT_FALSE(st.Bt_yes.Visible());
  EXPECT_FALSE(st.Bt_no.Visible());
  EXPECT_TRUE(st.CancelBtn.Visible());
  EXPECT_FALSE(st.CancelBtn.Enabled());
  EXPECT_EQ(st.Caption(), "再起動中");
  EXPECT_EQ(st.Lb_msg.Caption(), "再起動中です。");
  EXPECT_TRUE(st.Lb_msg_2.Visible());
  EXPECT_FALSE(st.Gauge1.Visible());
  // Whatever is pressed now, the run goes on to its end.
  st.Bt_yes.Click();
  st.KeyEscape();
  st.CloseRequest();
  EXPECT_FALSE(st.Bt_yes.Visible());
  s.RunToEnd();
  ExpectCompleted(s);
}

// Between the last block and the verdict the run itself takes no abort:
// whoever asks (a log-off ending the session, a face of its own), the TA's
// verdict is awaited, and the new firmware gets its settings back.
TEST(Transfer, NoAbortFromTheLastBlockToTheVerdict) {
  sim::TaConfig cfg = OneArea();
  cfg.verdict_delay = 2s;
  Scenario s(cfg, Payload(1000));
  bool possible_at_payload = true;
  s.ta.SetOnPayload([&](const std::string&) {
    s.rig.loop.ScheduleAfter(1s, [&] {
      possible_at_payload = s.status().CancelBtn.Enabled();
      s.main().Run.Abort();
    });
  });
  s.Run();
  EXPECT_FALSE(possible_at_payload);
  ExpectCompleted(s);
}

// A question left open when the run fails goes with the dialog, and does
// not come back live in the next run (whose restart wait cannot be
// cancelled).
TEST(Transfer, AbortQuestionGoesWithAFailedRun) {
  // The TA drops DSR for good half way: the transfer fails 35 s later,
  // with the question still open.
  sim::TaConfig cfg;
  cfg.On(LineEvent{LineEvent::Kind::DsrOff, 500, 0us});
  Scenario s(cfg, Payload(1000));
  bool asked = false;
  s.status().Gauge1.Subscribe([&](Control&) {
    if (asked || s.main().Run.Comm_phase != Phase::Transfer || s.status().Gauge1.Progress() < 10) return;
    asked = true;
    s.rig.loop.Post([&] { s.status().CancelBtn.Click(); });
  });
  s.Run();
  ASSERT_TRUE(asked);
  ExpectFailed(s, kFailed);
  auto& st = s.status();
  EXPECT_FALSE(st.Bt_yes.Visible());
  EXPECT_FALSE(st.Bt_no.Visible());
  EXPECT_TRUE(st.CancelBtn.Visible());
  EXPECT_EQ(st.Lb_msg.Caption(), kTransferring);

  // The next run, through the restart of a two-area TA.
  s.rig.ui.boxes.clear();
  s.ta.MutableConfig().line_events.clear();
  s.ta.PowerCycle();
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::AreaRestart || s.RunEnded(); }, Ms(60000)));
  ASSERT_EQ(s.main().Run.Comm_phase, Phase::AreaRestart);
  EXPECT_TRUE(st.Visible());
  EXPECT_FALSE(st.Bt_yes.Visible());
  st.Bt_yes.Click();
  s.RunToEnd();
  ExpectCompleted(s);
}

// ------------------------------------------------------------ no spinning

// Bytes left unread in the port (a verdict of fewer than 7 bytes) wake
// nothing: the loop sleeps until the next timer, it does not poll.
TEST(Transfer, VerdictWaitSleepsWhileShortBytesWait) {
  sim::TaConfig cfg = OneArea().Fail(Step::Verdict, Fault::Replace("OADCOM"));
  cfg.restart_kind = sim::RestartKind::Uart;
  Scenario s(cfg, Payload(1000));
  int sleeps_at_last_byte = -1;
  s.ta.SetOnPayload([&](const std::string&) { sleeps_at_last_byte = s.rig.loop.Sleeps(); });
  s.Run();
  ExpectFailed(s, kFailed);
  ASSERT_GE(sleeps_at_last_byte, 0);
  // 35 s with the dispatcher ticking every 50 ms: about 700 sleeps.
  EXPECT_LT(s.rig.loop.Sleeps() - sleeps_at_last_byte, 1000);
}

// A block drains for the time its bytes take on the line: the sending
// stage looks at the port again about when it has drained, not every few
// hundred microseconds.
TEST(Transfer, SendingSleepsAboutOnceABlock) {
  RunScenario s(OneArea(), Payload(5000));
  int sleeps_at_first = -1, sleeps_at_last = -1;
  s.ta.SetOnTranscript([&](const sim::TranscriptEntry& e) {
    if (sleeps_at_first < 0 && e.dir == sim::Dir::ToTa && s.run.Comm_phase == Phase::Transfer)
      sleeps_at_first = s.rig.loop.Sleeps();
  });
  s.ta.SetOnPayload([&](const std::string&) { sleeps_at_last = s.rig.loop.Sleeps(); });
  s.Run();
  ExpectCompleted(s);
  ASSERT_GE(sleeps_at_first, 0);
  ASSERT_GE(sleeps_at_last, 0);
  // 100 blocks of 4.3 ms each: two looks a block at most, and the
  // dispatcher's 50 ms ticks.
  EXPECT_LT(sleeps_at_last - sleeps_at_first, 220);
}

TEST(Transfer, EraseSleepsBetweenPieces) {
  sim::TaConfig cfg = OneArea();
  cfg.erase_time = 10s;
  cfg.erase_stars = 2;
  Scenario s(cfg, Payload(100));
  int sleeps_at_y = -1, sleeps_at_header = -1;
  s.ta.SetOnCommand([&](const sim::HostCommand& c) {
    if (c.step == Step::Erase) sleeps_at_y = s.rig.loop.Sleeps();
  });
  s.status().Gauge1.Subscribe([&](Control&) {
    if (sleeps_at_header < 0 && s.main().Run.Comm_phase == Phase::Erase && s.status().Gauge1.Progress() == 100)
      sleeps_at_header = s.rig.loop.Sleeps();
  });
  s.Run();
  ExpectCompleted(s);
  ASSERT_GE(sleeps_at_y, 0);
  ASSERT_GE(sleeps_at_header, 0);
  // 10 s with the dispatcher ticking every 50 ms: about 200 sleeps.
  EXPECT_LT(sleeps_at_header - sleeps_at_y, 300);
}

}  // namespace
}  // namespace tav::test
