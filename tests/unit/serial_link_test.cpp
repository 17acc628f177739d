// The serial link: opening with the chosen port and speed, closing under
// failure, sending, clearing and the receive step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/main_form.h"
#include "support/link_rig.h"

namespace tav::test {
namespace {

// The cast reads up to the first NUL, so the buffer must hold a terminator and bytes stored after
// one would not show. Tests that care about length check Recv_cnt as well.
std::string Text(const std::uint8_t* buf) { return reinterpret_cast<const char*>(buf); }

// One row of the table: the zero-based choices in the two boxes, and the port name and speed the
// line must then have been opened with.
struct OpenCase {
  int com_index;
  int bps_index;
  std::string port;
  int baud;
};

class Comm1OpenBoxes : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Comm1OpenBoxes, OpensThePortAndSpeedChosenInTheBoxes) {
  LinkFormsRig r;
  TMain_Form& m = r.main();
  m.CBox_com.SetItemIndex(GetParam().com_index);
  m.CBox_bps.SetItemIndex(GetParam().bps_index);
  // Start hands the boxes' choice to the link.
  m.Run.Link.Comm1.Port = m.ChosenPort();
  m.Run.Link.Comm1.Baud = m.ChosenBaud();
  // Comm1Open takes no arguments: it opens with the Port and Baud set on Comm1, so both must be
  // set before the call.
  m.Run.Link.Comm1Open();
  EXPECT_EQ(m.Run.Link.Comm1_Open_flag, kTrue);
  EXPECT_EQ(r.line.LastPort(), GetParam().port);
  EXPECT_EQ(r.line.LastBaud(), GetParam().baud);
  EXPECT_EQ(r.peer.opens, 1);
}

// Port index 0 gives COM1 and 8 gives COM9; speed index 0 gives 38400 and 1 gives 115200. The
// middle row changes both, so a swapped or ignored index would show.
INSTANTIATE_TEST_SUITE_P(Table, Comm1OpenBoxes,
                         ::testing::Values(OpenCase{0, 1, "COM1", 115200}, OpenCase{2, 0, "COM3", 38400},
                                           OpenCase{8, 1, "COM9", 115200}));

TEST(SerialLink, OpenOnAnOpenLinkChangesNothingEvenWithOtherBoxes) {
  LinkFormsRig r;
  TMain_Form& m = r.main();
  m.Run.Link.Comm1Open();
  m.CBox_com.SetItemIndex(4);
  m.CBox_bps.SetItemIndex(0);
  m.Run.Link.Comm1Open();
  EXPECT_EQ(m.Run.Link.Comm1_Open_flag, kTrue);
  // Still one open after two calls: the second never reached the line, so port and speed stay
  // those of the first.
  EXPECT_EQ(r.line.OpenCount(), 1);
  EXPECT_EQ(r.line.LastPort(), "COM1");
  EXPECT_EQ(r.line.LastBaud(), 115200);
}

TEST(SerialLink, APortThatCannotBeOpenedLeavesTheFlagFalseAndShowsNothing) {
  LinkRig r;
  UpdateRun& run = r.run;
  r.line.SetPresent(false);
  run.Link.Comm1Open();
  EXPECT_EQ(run.Link.Comm1_Open_flag, kFalse);
  EXPECT_EQ(r.line.OpenFailures(), 1);
  EXPECT_TRUE(r.view.boxes.empty());
  // A failed open must leave nothing behind that blocks the next try; the same link opens once the
  // port is there.
  r.line.SetPresent(true);
  run.Link.Comm1Open();
  EXPECT_EQ(run.Link.Comm1_Open_flag, kTrue);
}

TEST(SerialLink, CloseOnAClosedLinkKeepsTheReceiveStateAndTouchesNoPort) {
  LinkRig r;
  UpdateRun& run = r.run;
  // Four bytes, so that the terminator is copied too; Recv_cnt below counts only the three
  // characters.
  std::memcpy(run.Link.Buf, "abc", 4);
  run.Link.Recv_cnt = 3;
  run.Tm_timeout.SetInterval(20000);
  // The probe's call count is taken before the close; an unchanged count proves that the port was
  // not touched at all.
  const long calls = r.probe.calls;
  run.Link.Comm1Close();
  EXPECT_EQ(run.Link.Recv_cnt, 3);
  EXPECT_EQ(Text(run.Link.Buf), "abc");
  EXPECT_EQ(run.Tm_timeout.Interval(), 20000);
  EXPECT_EQ(r.probe.calls, calls);
}

TEST(SerialLink, CloseOnAnOpenLinkClearsPurgesAndCloses) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  r.line.SendToHost("unread");
  std::memcpy(run.Link.Buf, "abc", 4);
  run.Link.Recv_cnt = 3;
  run.Tm_timeout.SetInterval(20000);
  run.Link.Comm1Close();
  EXPECT_EQ(run.Link.Comm1_Open_flag, kFalse);
  EXPECT_EQ(run.Link.Recv_cnt, 0);
  EXPECT_EQ(run.Link.Buf[0], 0);
  EXPECT_EQ(run.Tm_timeout.Interval(), 0);
  EXPECT_EQ(r.probe.purges, 1);
  EXPECT_FALSE(r.line.IsOpen());
  EXPECT_EQ(r.peer.closes, 1);
}

// Purge and both closes fail: nothing escapes, the flag is false, the
// run is no longer under way after Comm_Terminate and the port can be
// opened again.
TEST(SerialLink, CloseWithEveryPortCallFailingStillEndsTheRun) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  // The run is put under way by hand here, so that Comm_Terminate has a state to take back.
  r.view.UnderWay(true);
  run.Comm_phase = Phase::SwitchArea;
  run.Link.Recv_cnt = 3;
  run.Tm_timeout.SetInterval(20000);
  // Set only after the open, which would otherwise fail as well.
  r.probe.fail_all = true;
  EXPECT_NO_THROW(run.Comm_Terminate());
  EXPECT_EQ(r.probe.purges, 1);
  EXPECT_EQ(r.probe.closes, 1);  // the purge failed first, then the second close
  EXPECT_EQ(run.Link.Comm1_Open_flag, kFalse);
  EXPECT_FALSE(r.view.under_way);
  EXPECT_EQ(run.Comm_phase, Phase::Idle);
  EXPECT_EQ(run.Link.Recv_cnt, 0);
  EXPECT_EQ(run.Tm_timeout.Interval(), 0);
  EXPECT_EQ(run.Timer2.Interval(), 0);
  EXPECT_TRUE(r.view.boxes.empty());

  // This also depends on the flag having been cleared: with it still true, Comm1Open would do
  // nothing and the port would stay unusable.
  r.probe.fail_all = false;
  run.Link.Comm1Open();
  EXPECT_EQ(run.Link.Comm1_Open_flag, kTrue);
}

TEST(SerialLink, CloseWhoseFirstCloseFailsClosesOnceMore) {
  // The first Close throws before it reaches the base class, so the line is still open and only a
  // second attempt can close it.
  struct FlakyClose : ProbeDevice {
    using ProbeDevice::ProbeDevice;
    void Close() override {
      if (++attempts == 1) throw PortError("close failed");
      ProbeDevice::Close();
    }
    int attempts = 0;
  };
  // Each object is built on the ones above it, so the order of these declarations matters.
  VirtualLoop loop;
  SimSerialDevice line{loop};
  FlakyClose dev{line};
  TComPort port{dev};
  RecordingView view{loop};
  UpdateRun run{loop, port, view};
  run.Link.Comm1Open();
  run.Link.Comm1Close();
  EXPECT_EQ(dev.attempts, 2);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(run.Link.Comm1_Open_flag, kFalse);
}

TEST(SerialLink, SendStringWritesExactlyTheBytesGiven) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  // Taken after the open, so that the open's own calls do not count.
  const long calls = r.probe.calls;
  run.Link.SendString("");
  EXPECT_EQ(r.probe.calls, calls);  // an empty string writes nothing
  run.Link.SendString("AT\\I\r");
  r.loop.RunFor(Ms(10));
  EXPECT_EQ(r.peer.heard, std::string("AT\\I\r"));
  EXPECT_EQ(r.peer.heard.size(), 5u);
}

TEST(SerialLink, ClearEmptiesTheActiveBufferAndStopsTheReplyTimeout) {
  LinkRig r;
  UpdateRun& run = r.run;
  // The clear works on whichever buffer is active, so Valbuf is selected first.
  run.Link.UseValbuf();
  std::memcpy(run.Link.Valbuf, "listing", 8);
  run.Link.Recv_cnt = 7;
  run.Tm_timeout.SetInterval(60000);
  run.Link.CommRbufClear();
  EXPECT_EQ(run.Link.Recv_cnt, 0);
  EXPECT_EQ(run.Link.Valbuf[0], 0);
  EXPECT_EQ(run.Tm_timeout.Interval(), 0);
  // The time-out is stopped by its interval of 0, not by disabling the timer.
  EXPECT_TRUE(run.Tm_timeout.Enabled());
}

TEST(SerialLink, ReceiveStepAppendsAfterWhatIsHeldAndAfterAClearStartsAtZero) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  r.line.SendToHost("\r\nO");
  EXPECT_TRUE(run.Link.ReceiveStep());
  // The length 4 is needed: without it the string would end at the NUL and lose CR and LF. Three
  // characters held plus three kept make the count of 6.
  r.line.SendToHost(std::string("K\0\r\n", 4));  // the NUL never reaches the buffer
  EXPECT_TRUE(run.Link.ReceiveStep());
  EXPECT_EQ(run.Link.Recv_cnt, 6);
  EXPECT_EQ(Text(run.Link.Buf), "\r\nOK\r\n");
  EXPECT_EQ(run.Link.Buf[6], 0);

  run.Link.CommRbufClear();
  r.line.SendToHost("xy");
  EXPECT_TRUE(run.Link.ReceiveStep());
  EXPECT_EQ(run.Link.Recv_cnt, 2);
  // The new text must get its own terminator at index 2, or bytes left from the longer reply could
  // show behind it.
  EXPECT_EQ(Text(run.Link.Buf), "xy");
  EXPECT_FALSE(run.Link.ReceiveStep());  // nothing waiting
}

TEST(SerialLink, AFailedReadAppendsNothing) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  std::memcpy(run.Link.Buf, "ab", 3);
  run.Link.Recv_cnt = 2;
  r.line.SendToHost("cd");
  // Only one read fails. The bytes stay on the line, so the next step still gets "cd" and appends
  // it at index 2.
  r.probe.failing_reads = 1;
  EXPECT_FALSE(run.Link.ReceiveStep());
  EXPECT_EQ(run.Link.Recv_cnt, 2);
  EXPECT_EQ(Text(run.Link.Buf), "ab");
  EXPECT_TRUE(run.Link.ReceiveStep());
  EXPECT_EQ(Text(run.Link.Buf), "abcd");
}

// A count left over from the larger buffer (switched without a clear) must
// not put the terminator, or anything else, past the smaller one.
TEST(SerialLink, ACountBeyondTheActiveBufferWritesNothingPastIt) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  run.Link.UseBuf();
  run.Link.Recv_cnt = 5000;
  r.line.SendToHost("more bytes");
  // The step reports true though nothing can be stored: the count is cut to kBufMaxlen, the
  // terminator goes to that index, and the waiting bytes are still taken off the line.
  EXPECT_TRUE(run.Link.ReceiveStep());
  EXPECT_EQ(run.Link.Recv_cnt, kBufMaxlen);
  EXPECT_EQ(run.Link.Buf[kBufMaxlen], 0);
  EXPECT_TRUE(run.GuardsIntact());
  EXPECT_EQ(r.line.InputCount(), 0);
}

}  // namespace
}  // namespace tav::test
