// The engine on virtual time: the phase dispatcher, the two waits, the
// time-out handling and Comm_Terminate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "support/link_rig.h"

namespace tav::test {
namespace {

constexpr const char* kNothing = "nothing received";
constexpr const char* kSomething = "something received";
constexpr const char* kVanished = "デバイスとの接続が切れました";  // a device gone while open

std::string Text(const std::uint8_t* buf) { return reinterpret_cast<const char*>(buf); }

// The run alone, told to a recording view (LinkRig), or shown in the
// windows (LinkFormsRig) where a test looks at the boxes as the user sees
// them.
UpdateRun& RunOf(LinkRig& r) { return r.run; }
UpdateRun& RunOf(LinkFormsRig& r) { return r.main().Run; }
// The face shows a run under way, as once its port is open.
void ShowUnderWay(LinkRig& r) { r.view.UnderWay(true); }
void ShowUnderWay(LinkFormsRig& r) { r.main().SetEnabled(false); }
bool ShowsUnderWay(LinkRig& r) { return r.view.under_way; }
bool ShowsUnderWay(LinkFormsRig& r) { return !r.main().Enabled(); }

template <class Rig>
class EngineFixture : public ::testing::Test {
 public:
  Rig r;
  UpdateRun& run = RunOf(r);

  // An update run as Start leaves it before its first wait: timers
  // stopped, link open, its face showing it under way.
  void BeginRun(int phase) {
    run.Comm_Terminate();
    run.Link.Comm1Open();
    ASSERT_EQ(run.Link.Comm1_Open_flag, kTrue);
    ShowUnderWay(r);
    run.Comm_phase = static_cast<Phase>(phase);
    run.Msg_timeout = kNothing;
    run.Msg_timeout2 = kSomething;
  }

  // The front of a send-and-wait step: clear, send, wait.
  bool SendAndWait(const std::string& command, bool verup, int n) {
    run.Link.CommRbufClear();
    run.Link.SendString(command);
    return verup ? run.Link.WaitVerupPrompt(std::chrono::milliseconds(n)) : run.Link.WaitResponse(std::chrono::milliseconds(n));
  }

  // When the peer heard the first command's CR, in ms.
  double HeardMs() const {
    return r.peer.lines.empty() ? 0.0 : static_cast<double>(r.peer.lines.front().at.count()) / 1000.0;
  }

  void ExpectRunEnded() {
    EXPECT_EQ(run.Link.Comm1_Open_flag, kFalse);
    EXPECT_FALSE(r.line.IsOpen());
    EXPECT_FALSE(ShowsUnderWay(r));
    EXPECT_EQ(run.Comm_phase, Phase::Idle);
    EXPECT_EQ(run.Tm_timeout.Interval(), 0);
    EXPECT_EQ(run.Timer2.Interval(), 0);
  }
};

using EngineTest = EngineFixture<LinkRig>;

class EngineWindowsTest : public EngineFixture<LinkFormsRig> {
 public:
  TMain_Form& m = r.main();

  void ExpectOneErrorBox(const std::string& text) {
    ASSERT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.ui.boxes[0].text, text);
    EXPECT_EQ(r.ui.boxes[0].caption, "エラー");
    EXPECT_EQ(r.ui.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(r.ui.boxes[0].buttons, MsgButtons::Ok);
  }
};

// ------------------------------------------------------------ the waits

struct WaitCase {
  std::string name;
  bool verup;                // WaitVerupPrompt instead of WaitResponse
  std::vector<Piece> reply;  // to "AT\r"
  bool result;
  int recv_cnt;
  std::string text;  // the buffer read as zero-terminated text afterwards
  int ends_ms;       // after the command was heard
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class Waits : public EngineTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, EndAsTheReplyDecides) {
  const WaitCase& c = GetParam();
  BeginRun(1);
  r.peer.On("AT\r", c.reply);
  const bool result = SendAndWait("AT\r", c.verup, 3000);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(run.Link.Recv_cnt, c.recv_cnt);
  EXPECT_EQ(Text(run.Link.Buf), c.text);
  EXPECT_EQ(run.Link.Buf[run.Link.Recv_cnt], 0);
  EXPECT_NEAR(r.NowMs() - HeardMs(), c.ends_ms, 1.0);
  EXPECT_FALSE(run.Link.RunEndedInWait());
  EXPECT_FALSE(run.Link.Timer1.Enabled());
  EXPECT_EQ(run.Link.Comm1_Open_flag, kTrue);
}

const std::string kErr = "\r\nERROR\r\n";
const std::string kOk = "\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Waits,
    ::testing::Values(
        WaitCase{"OkSplitAcrossTwoPieces", false, {{Ms(100), "\r\nO"}, {Ms(200), "K\r\n"}}, true, 6, kOk, 200},
        WaitCase{"ErrorEndsAtOnceAndEmptiesTheText", false, {{Ms(100), kErr}}, false, 9, "", 100},
        WaitCase{"ErrorAndOkInOnePieceIsOk", false, {{Ms(100), kErr + kOk}}, true, 15, kErr + kOk, 100},
        WaitCase{"ErrorInAnEarlierPieceWins", false, {{Ms(100), kErr}, {Ms(200), kOk}}, false, 9, "", 100},
        WaitCase{"BareOkTimesOut", false, {{Ms(100), "OK\r\n"}}, false, 4, "OK\r\n", 3100},
        WaitCase{"SilenceTimesOut", false, {}, false, 0, "", 3000},
        WaitCase{"NulBytesNeverReachTheBuffer", false, {{Ms(100), std::string("\r\nO\0K\r\n", 7)}}, true, 6, kOk, 100},
        WaitCase{"OkAfterEchoAndListing", false, {{Ms(50), "AT\r"}, {Ms(2900), "\r\nx=1"}, {Ms(5800), kOk}}, true,
                 14, "AT\r\r\nx=1" + kOk, 5800},
        WaitCase{"TalkativeTaKeepsTheWaitAlive",
                 false,
                 {{Ms(1500), "a"}, {Ms(3000), "b"}, {Ms(4500), "c"}, {Ms(6000), "d"}, {Ms(7500), "e"}, {Ms(9000), "f"}},
                 false,
                 6,
                 "abcdef",
                 12000},
        WaitCase{"PromptIgnoresError", true, {{Ms(100), kErr}}, false, 9, kErr, 3100},
        WaitCase{"PromptIgnoresOk", true, {{Ms(100), kOk}}, false, 6, kOk, 3100},
        WaitCase{"PromptSplitAcrossPieces", true, {{Ms(100), "\r\nVersion up"}, {Ms(300), "? Y/N"}}, true, 17,
                 "\r\nVersion up? Y/N", 300},
        WaitCase{"PromptByProductName", true, {{Ms(100), "\r\nRM620\r"}}, true, 8, "\r\nRM620\r", 100},
        WaitCase{"ProductNameWithoutCrIsNoPrompt", true, {{Ms(100), "RM620 "}}, false, 6, "RM620 ", 3100}),
    [](const ::testing::TestParamInfo<WaitCase>& i) { return i.param.name; });

// Replies bigger than the active buffer: nothing lands past it, the excess
// is read and dropped, and the wait ends by silence once the TA is quiet.
struct OverflowCase {
  std::string name;
  bool valbuf;
  int total;        // bytes the TA sends, in pieces of 100 every 10 ms
  std::string tail;  // appended to the last piece
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class Overflow : public EngineTest, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(Overflow, NothingIsWrittenPastTheBufferAndTheWaitEnds) {
  const OverflowCase& c = GetParam();
  BeginRun(3);
  if (c.valbuf) run.Link.UseValbuf();
  std::string data;
  for (int i = 0; i < c.total; ++i) data.push_back(static_cast<char>('A' + i % 26));
  data += c.tail;
  std::vector<Piece> pieces;
  for (std::size_t at = 0, k = 1; at < data.size(); at += 100, ++k)
    pieces.push_back(Piece{Ms(10 * static_cast<std::int64_t>(k)), data.substr(at, 100)});
  const int last_ms = 10 * static_cast<int>(pieces.size());
  r.peer.On("AT&Vset\r", pieces);

  const bool ok = SendAndWait("AT&Vset\r", false, 3000);

  const int maxlen = run.Link.Rbuf_maxlen;
  EXPECT_FALSE(ok);  // a final OK beyond the buffer is never seen
  EXPECT_NEAR(r.NowMs() - HeardMs(), last_ms + 3000, 1.0);
  EXPECT_EQ(run.Link.Recv_cnt, maxlen);
  EXPECT_EQ(run.Link.Rbuf[maxlen], 0);
  // (compared as a flag: a failure must not print 10000 bytes)
  EXPECT_TRUE(std::memcmp(run.Link.Rbuf, data.data(), static_cast<std::size_t>(maxlen)) == 0);
  EXPECT_TRUE(run.GuardsIntact());
  EXPECT_EQ(r.line.InputCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Overflow,
                         ::testing::Values(OverflowCase{"Buf300", false, 300, ""},
                                           OverflowCase{"Buf300EndingInOk", false, 294, "\r\nOK\r\n"},
                                           OverflowCase{"Valbuf12000", true, 12000, ""},
                                           OverflowCase{"Valbuf12000EndingInOk", true, 11994, "\r\nOK\r\n"}),
                         [](const ::testing::TestParamInfo<OverflowCase>& i) { return i.param.name; });

// The waits sleep in the blocking pump: a turn per arrival or timer, never
// a turn after turn on bytes that have already been seen.
TEST_F(EngineTest, AWaitSleepsBetweenArrivals) {
  BeginRun(1);
  r.probe.poll_limit = 1000;  // far above what a sleeping wait needs
  r.peer.On("AT\r", {{Ms(1000), "a"}, {Ms(2000), "b"}, {Ms(3000), "c"}, {Ms(4000), kOk}});
  const long before = r.probe.polls;
  EXPECT_TRUE(SendAndWait("AT\r", false, 3000));
  EXPECT_LE(r.probe.polls - before, 10);
}

TEST_F(EngineTest, ASilentWaitPollsOnlyWhenWoken) {
  BeginRun(1);
  run.Timer2.SetInterval(1000);  // ticks wake the pump too
  run.Task_flag = kTrue;         // as inside a step
  const long before = r.probe.polls;
  EXPECT_FALSE(SendAndWait("AT\r", false, 3000));
  EXPECT_LE(r.probe.polls - before, 6);  // the first turn and one per tick
  run.Task_flag = kFalse;
}

// A read that fails leaves the bytes in the port: they are fetched again
// shortly, and a port whose reads keep failing does not hold the wait.
TEST_F(EngineTest, AFailedReadIsRetriedWithoutSpinning) {
  BeginRun(1);
  r.probe.poll_limit = 1000;
  r.peer.On("AT\r", {{Ms(100), kOk}});
  r.probe.failing_reads = 1;
  EXPECT_TRUE(SendAndWait("AT\r", false, 3000));
  EXPECT_NEAR(r.NowMs() - HeardMs(), 110, 1.0);

  r.peer.lines.clear();
  r.probe.failing_reads = 1 << 30;
  EXPECT_FALSE(SendAndWait("AT\r", false, 3000));
  EXPECT_NEAR(r.NowMs() - HeardMs(), 3000, 1.0);
  EXPECT_EQ(run.Link.Recv_cnt, 0);
}

TEST_F(EngineTest, AWaitOnAVanishedDeviceThrowsThePortError) {
  BeginRun(1);
  r.peer.On("AT\r", {{Ms(100), "\r\n"}});
  r.peer.on_line = [this](const std::string&) { r.loop.ScheduleAfter(Ms(500), [this] { r.line.SetPresent(false); }); };
  run.Timer2.SetInterval(1000);
  run.Task_flag = kTrue;
  EXPECT_THROW(SendAndWait("AT\r", false, 3000), PortError);
}

// ------------------------------------------------------ the dispatcher

TEST_F(EngineTest, TimersHaveTheirDesignStatesAndTimer2TicksFromCreationDoingNothing) {
  EXPECT_EQ(run.Timer2.Interval(), 1000);
  EXPECT_TRUE(run.Timer2.Enabled());
  EXPECT_EQ(run.Link.Timer1.Interval(), 0);
  EXPECT_TRUE(run.Link.Timer1.Enabled());
  EXPECT_EQ(run.Tm_timeout.Interval(), 0);
  EXPECT_TRUE(run.Tm_timeout.Enabled());

  run.Link.Comm1Open();  // whatever ticks do would show on the line
  r.loop.RunFor(Ms(3500));
  // Ticks at 1000, 2000 and 3000: the next one is due at 4000.
  EXPECT_EQ(run.Timer2.Due(), Ms(4000));
  EXPECT_EQ(run.Task_flag, kFalse);
  EXPECT_TRUE(r.peer.heard.empty());
  EXPECT_TRUE(r.view.boxes.empty());
  EXPECT_EQ(run.Comm_phase, Phase::Idle);
}

TEST_F(EngineTest, PhasesOutsideTheTableRunNothing) {
  run.Link.Comm1Open();
  for (int phase : {0, 10, 12, 16, -1}) {
    run.Comm_phase = static_cast<Phase>(phase);
    run.Timer2Timer();
    EXPECT_EQ(run.Task_flag, kFalse) << phase;
    EXPECT_EQ(run.Comm_phase, static_cast<Phase>(phase));
  }
  r.loop.RunFor(Ms(100));
  EXPECT_TRUE(r.peer.heard.empty());
  EXPECT_TRUE(r.view.boxes.empty());
}

// Ticks that come while a step waits are dropped: the step is not entered
// again, the flag stays set, and no tick is made up for afterwards.
TEST_F(EngineTest, TicksDuringAStepsWaitAreDropped) {
  BeginRun(1);
  struct Tick {
    double at;
    bool flag_before, flag_after;
  };
  std::vector<Tick> ticks;
  run.Timer2.SetOnTimer([&] {
    const bool before = run.Task_flag != 0;
    run.Timer2Timer();
    ticks.push_back({r.NowMs(), before, run.Task_flag != 0});
  });
  r.peer.On("AT\r", {{Ms(1000), kOk}});

  run.RearmTimer2(std::chrono::milliseconds(50));
  const double t0 = r.NowMs();
  run.Task_flag = kTrue;  // the dispatcher's guard while the step runs
  run.Link.CommRbufClear();
  run.Link.SendString("AT\r");
  // Re-entry from the wait's own pump, as a posted event would do.
  r.loop.Post([&] { run.Timer2Timer(); });
  EXPECT_TRUE(run.Link.WaitResponse(std::chrono::milliseconds(3000)));
  const double t_end = r.NowMs();
  run.Comm_phase = Phase::Idle;
  run.Task_flag = kFalse;

  EXPECT_EQ(r.peer.heard, "AT\r");  // phase 1 never ran: no "ATI3\\I1\r"
  EXPECT_EQ(run.Task_flag, kFalse);
  const std::size_t during = ticks.size();
  EXPECT_EQ(during, static_cast<std::size_t>((t_end - t0) / 50));
  for (const Tick& t : ticks) {
    EXPECT_TRUE(t.flag_before);
    EXPECT_TRUE(t.flag_after);
  }

  r.loop.RunFor(Ms(200));
  ASSERT_GT(ticks.size(), during);
  // The first tick after the step comes on the 50 ms grid, not at once.
  EXPECT_NEAR(ticks[during].at, t0 + 50 * (static_cast<int>((t_end - t0) / 50) + 1), 0.001);
  for (std::size_t i = during; i < ticks.size(); ++i) EXPECT_FALSE(ticks[i].flag_after);
}

struct RearmCase {
  std::string name;
  std::function<void(UpdateRun&, VirtualLoop&)> script;
  std::vector<double> ticks_ms;
};

void PrintTo(const RearmCase& c, std::ostream* os) { *os << c.name; }

class Rearm : public EngineTest, public ::testing::WithParamInterface<RearmCase> {};

TEST_P(Rearm, Timer2RestartsOnlyWhenItsIntervalChanges) {
  std::vector<double> ticks;
  run.Timer2.SetOnTimer([&] {
    ticks.push_back(r.NowMs());
    run.Timer2Timer();
  });
  GetParam().script(run, r.loop);
  EXPECT_EQ(ticks, GetParam().ticks_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rearm,
    ::testing::Values(
        RearmCase{"RearmWithTheSame50Restarts",
                  [](UpdateRun& run, VirtualLoop& loop) {
                    run.RearmTimer2(std::chrono::milliseconds(50));
                    loop.RunFor(Ms(30));
                    run.RearmTimer2(std::chrono::milliseconds(50));
                    loop.RunFor(Ms(100));
                  },
                  {80, 130}},
        RearmCase{"SettingAnUnchanged500DoesNot",
                  [](UpdateRun& run, VirtualLoop& loop) {
                    run.Timer2.SetInterval(500);
                    loop.RunFor(Ms(300));
                    run.Timer2.SetInterval(500);
                    loop.RunFor(Ms(800));
                  },
                  {500, 1000}},
        RearmCase{"SettingAChangedIntervalRestarts",
                  [](UpdateRun& run, VirtualLoop& loop) {
                    run.RearmTimer2(std::chrono::milliseconds(50));
                    loop.RunFor(Ms(70));
                    run.Timer2.SetInterval(500);
                    loop.RunFor(Ms(600));
                  },
                  {50, 570}},
        RearmCase{"RearmFromTheDesignPeriod",
                  [](UpdateRun& run, VirtualLoop& loop) {
                    loop.RunFor(Ms(900));
                    run.RearmTimer2(std::chrono::milliseconds(8000));
                    loop.RunFor(Ms(9000));
                  },
                  {8900}}),
    [](const ::testing::TestParamInfo<RearmCase>& i) { return i.param.name; });

// -------------------------------------------- the time-out handling

struct EndingCase {
  std::string name;
  int phase;
  int retrycnt;
  std::vector<Piece> reply;  // to "AT\r" in a failing send-and-wait step
  int expiry_ms;             // or: Tm_timeout runs out after this (0: not used)
  int preset_recv_cnt;       // before the expiry
  std::string text;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class Endings : public EngineWindowsTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Endings, TheRunEndsWithOneMessageChosenByWhatWasReceived) {
  const EndingCase& c = GetParam();
  BeginRun(c.phase);
  m.Run.Send_retrycnt = c.retrycnt;
  r.status().Show();
  if (c.expiry_ms == 0) {
    r.peer.On("AT\r", c.reply);
    m.Run.Task_flag = kTrue;
    if (!SendAndWait("AT\r", false, 3000)) m.Run.WaitFailed();
    m.Run.Task_flag = kFalse;
  } else {
    m.Run.Link.Recv_cnt = c.preset_recv_cnt;
    m.Run.Tm_timeout.SetInterval(c.expiry_ms);
    r.loop.RunFor(Ms(c.expiry_ms + 1000));
    ASSERT_FALSE(r.ui.boxes.empty());
    EXPECT_EQ(r.ui.boxes[0].at, Ms(c.expiry_ms));
  }
  ExpectOneErrorBox(c.text);
  EXPECT_FALSE(r.status().Visible());
  ExpectRunEnded();
  EXPECT_TRUE(r.peer.heard == "AT\r" || r.peer.heard.empty());  // nothing resent
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endings,
    ::testing::Values(EndingCase{"NothingReceived", 1, 0, {}, 0, 0, kNothing},
                      EndingCase{"NoPatternReceived", 1, 0, {{Ms(100), "garbage"}}, 0, 0, kSomething},
                      EndingCase{"ErrorReceived", 2, 0, {{Ms(100), kErr}}, 0, 0, kSomething},
                      EndingCase{"TransferTimeoutNothing", 11, 0, {}, 60000, 0, kNothing},
                      EndingCase{"VersionCheckTimeoutSomething", 14, 0, {}, 20000, 3, kSomething},
                      EndingCase{"RestoreWithResendsUsedUp", 15, 4, {}, 20000, 5, kSomething}),
    [](const ::testing::TestParamInfo<EndingCase>& i) { return i.param.name; });

// A TA that talks for ever without OK or ERROR during the restore: the
// line is resent four times, 20 s apart, and the fifth expiry ends the run.
TEST_F(EngineWindowsTest, RestoreResendsFourTimesThenTheFifthTimeoutEndsTheRun) {
  BeginRun(15);
  r.status().Show();
  m.Run.Send_cmd = "ATS0=0\r";
  m.Run.Send_retrycnt = 0;
  m.Run.Tm_timeout.SetInterval(20000);
  const double t0 = r.NowMs();
  r.peer.Chatter(Ms(1000), 200, ".");
  m.Run.Task_flag = kTrue;
  const bool ok = m.Run.Link.WaitResponse(std::chrono::milliseconds(3000));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(m.Run.Link.RunEndedInWait());
  m.Run.WaitFailed();  // adds nothing
  m.Run.Task_flag = kFalse;

  ASSERT_EQ(r.peer.lines.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.peer.lines[i].text, "ATS0=0\r");
    EXPECT_NEAR(static_cast<double>(r.peer.lines[i].at.count()) / 1000.0, t0 + 20000.0 * (i + 1), 2.0);
  }
  EXPECT_EQ(m.Run.Send_retrycnt, 4);
  ExpectOneErrorBox(kSomething);
  EXPECT_EQ(r.ui.boxes[0].at, Ms(static_cast<std::int64_t>(t0) + 100000));
  EXPECT_FALSE(r.status().Visible());
  ExpectRunEnded();
}

// A resend answered by OK ends the wait well: the wait collects the new
// reply from the emptied buffer.
TEST_F(EngineTest, TheWaitGoesOnAfterAResendAndTakesTheNewReply) {
  BeginRun(15);
  run.Send_cmd = "ATS0=0\r";
  run.Send_retrycnt = 0;
  run.Tm_timeout.SetInterval(19500);  // between two chatter bytes
  r.peer.Chatter(Ms(1000), 25, "#");
  r.peer.On("ATS0=0\r", {{Ms(6000), kOk}});
  run.Task_flag = kTrue;
  EXPECT_TRUE(run.Link.WaitResponse(std::chrono::milliseconds(3000)));
  run.Task_flag = kFalse;
  EXPECT_EQ(run.Send_retrycnt, 1);
  // Only what came after the resend: six chatter bytes, then the OK.
  EXPECT_EQ(Text(run.Link.Buf), "######" + kOk);
  EXPECT_TRUE(r.view.boxes.empty());
}

// ------------------------------------ a run ended under a running wait

struct EndedUnderCase {
  std::string name;
  bool by_cancel;  // the status dialog's confirmed cancel; else Tm_timeout runs out
  std::size_t boxes;
  std::string text;  // of the box
};

void PrintTo(const EndedUnderCase& c, std::ostream* os) { *os << c.name; }

class EndedUnder : public EngineWindowsTest, public ::testing::WithParamInterface<EndedUnderCase> {};

TEST_P(EndedUnder, TheWaitStopsAtOnceWithoutTouchingTheLink) {
  const EndedUnderCase& c = GetParam();
  BeginRun(11);
  r.status().Show();
  r.peer.Chatter(Ms(300), 100, ".");  // would keep the wait alive
  long calls_at_end = -1;
  if (c.by_cancel) {
    r.loop.ScheduleAfter(Ms(1000), [&] {
      r.app.Loop().Post([&] {
        r.status().CancelBtn.Click();
        r.status().Bt_yes.Click();
        calls_at_end = r.probe.calls;
      });
    });
  } else {
    m.Run.Tm_timeout.SetInterval(1000);
    r.ui.on_box = [&](const ShownBox&) { calls_at_end = r.probe.calls; };
  }
  m.Run.Task_flag = kTrue;
  const double t0 = r.NowMs();
  EXPECT_FALSE(m.Run.Link.WaitResponse(std::chrono::milliseconds(3000)));
  EXPECT_NEAR(r.NowMs() - t0, 1000, 0.001);
  EXPECT_TRUE(m.Run.Link.RunEndedInWait());
  EXPECT_EQ(r.probe.calls, calls_at_end);
  EXPECT_FALSE(m.Run.Link.Timer1.Enabled());
  m.Run.WaitFailed();  // the caller's failure path: nothing more
  m.Run.Task_flag = kFalse;
  EXPECT_EQ(r.ui.boxes.size(), c.boxes);
  if (c.boxes == 1) ExpectOneErrorBox(c.text);
  EXPECT_FALSE(r.status().Visible());
  ExpectRunEnded();

  // The next wait starts afresh.
  BeginRun(1);
  r.peer.On("AT\r", {{Ms(100), kOk}});
  EXPECT_TRUE(SendAndWait("AT\r", false, 3000));
  EXPECT_FALSE(m.Run.Link.RunEndedInWait());
}

INSTANTIATE_TEST_SUITE_P(Table, EndedUnder,
                         // Phase 11: a cancel's box says the TA is erased.
                         ::testing::Values(EndedUnderCase{"ConfirmedCancel", true, 1, texts::kAbortedErased},
                                           EndedUnderCase{"ReplyTimeout", false, 1, kSomething}),
                         [](const ::testing::TestParamInfo<EndedUnderCase>& i) { return i.param.name; });

// ---------------------------------------------------- Comm_Terminate

TEST_F(EngineTest, CommTerminateTwiceInARow) {
  BeginRun(5);
  run.Tm_timeout.SetInterval(20000);
  run.RearmTimer2(std::chrono::milliseconds(50));
  run.Link.Recv_cnt = 2;
  std::memcpy(run.Link.Buf, "ab", 3);

  run.Comm_Terminate();
  ExpectRunEnded();
  EXPECT_EQ(run.Link.Recv_cnt, 0);
  EXPECT_EQ(r.peer.closes, 1);
  EXPECT_TRUE(run.Timer2.Enabled());  // stopped by its interval only

  r.view.UnderWay(true);
  run.Comm_phase = Phase::UpdatePrompt;
  run.Link.Recv_cnt = 2;
  std::memcpy(run.Link.Buf, "cd", 3);
  const long calls = r.probe.calls;
  run.Comm_Terminate();
  ExpectRunEnded();
  EXPECT_EQ(run.Link.Recv_cnt, 2);  // the link was closed already: nothing cleared
  EXPECT_EQ(Text(run.Link.Buf), "cd");
  EXPECT_EQ(r.probe.calls, calls);
  EXPECT_EQ(r.peer.closes, 1);
  EXPECT_TRUE(r.view.boxes.empty());

  r.loop.RunFor(Ms(30000));  // no timer of the run comes back
  EXPECT_TRUE(r.view.boxes.empty());
  EXPECT_TRUE(r.peer.heard.empty());
}

// ----------------------------------------- a device that vanishes

struct VanishCase {
  std::string name;
  std::function<void(EngineWindowsTest&, LinkFormsRig&, TMain_Form&)> setup;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class Vanish : public EngineWindowsTest, public ::testing::WithParamInterface<VanishCase> {};

// The run ends through Comm_Terminate with one "エラー" box holding the
// error's text; nothing is left blocked or disabled.
TEST_P(Vanish, EndsTheRunWithOneErrorBox) {
  GetParam().setup(*this, r, m);
  r.status().Show();
  r.loop.RunFor(Ms(60000));
  ExpectOneErrorBox(kVanished);
  EXPECT_EQ(m.Run.Task_flag, kFalse);
  EXPECT_FALSE(r.status().Visible());
  EXPECT_EQ(m.Run.Link.Comm1_Open_flag, kFalse);
  EXPECT_TRUE(m.Enabled());
  EXPECT_EQ(m.Run.Comm_phase, Phase::Idle);
  EXPECT_EQ(m.Run.Timer2.Interval(), 0);
  EXPECT_EQ(m.Run.Tm_timeout.Interval(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Vanish,
    ::testing::Values(
        // Phase 1 sends its command and waits; the device goes during the wait.
        VanishCase{"DuringAStepsWait",
                   [](EngineWindowsTest& t, LinkFormsRig& r, TMain_Form& m) {
                     t.BeginRun(1);
                     r.peer.on_line = [&r](const std::string&) {
                       r.loop.ScheduleAfter(Ms(200), [&r] { r.line.SetPresent(false); });
                     };
                     m.Run.RearmTimer2(std::chrono::milliseconds(50));
                   }},
        // The device is gone when the restore's time-out resends the line.
        VanishCase{"OnARestoreResend",
                   [](EngineWindowsTest& t, LinkFormsRig& r, TMain_Form& m) {
                     t.BeginRun(15);
                     m.Run.Send_cmd = "ATS0=0\r";
                     m.Run.Tm_timeout.SetInterval(20000);
                     r.loop.ScheduleAfter(Ms(5000), [&r] { r.line.SetPresent(false); });
                   }}),
    [](const ::testing::TestParamInfo<VanishCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tav::test
