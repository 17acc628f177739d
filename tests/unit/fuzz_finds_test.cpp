// Faults the fuzz targets (tests/fuzz) found, each kept here as a case of
// the ordinary suite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/link_rig.h"

namespace tav::test {
namespace {

double MsSince(const LinkRig& r, Micros from) { return static_cast<double>((r.loop.Now() - from).count()) / 1000.0; }

// A full buffer whose read of the excess fails has taken nothing: the bytes
// stay in the port, and the step says so.
TEST(FuzzFinds, AFullBufferWhoseReadFailsTakesNothing) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  run.Link.UseBuf();
  std::memset(run.Link.Buf, 'x', kBufMaxlen);
  run.Link.Buf[kBufMaxlen] = 0;
  run.Link.Recv_cnt = kBufMaxlen;
  r.line.SendToHost("more");
  r.probe.failing_reads = 1;
  EXPECT_FALSE(run.Link.ReceiveStep());
  EXPECT_EQ(r.line.InputCount(), 4);
  EXPECT_TRUE(run.Link.ReceiveStep());  // read and dropped
  EXPECT_EQ(r.line.InputCount(), 0);
  EXPECT_EQ(run.Link.Recv_cnt, kBufMaxlen);
  EXPECT_EQ(run.Link.Buf[kBufMaxlen], 0);
  EXPECT_TRUE(run.GuardsIntact());
}

// Such reads must not count as bytes received: the wait ends by its silence
// limit, not by ten of them, while the phase tick wakes it again and again.
TEST(FuzzFinds, AWaitOnAFullBufferWhoseReadsFailEndsByItsSilenceLimit) {
  LinkRig r;
  UpdateRun& run = r.run;
  run.Link.Comm1Open();
  r.view.UnderWay(true);  // as the run tells its face once its port is open
  run.Comm_phase = Phase::Identify;
  run.Task_flag = kTrue;  // as inside a step, whose ticks are dropped
  run.RearmTimer2(std::chrono::milliseconds(50));
  run.Link.UseBuf();
  std::memset(run.Link.Buf, 'x', kBufMaxlen);
  run.Link.Buf[kBufMaxlen] = 0;
  run.Link.Recv_cnt = kBufMaxlen;
  r.loop.ScheduleAfter(Ms(20), [&] { r.line.SendToHost("\r\nOK\r\n"); });
  r.probe.failing_reads = 1 << 30;
  const Micros began = r.loop.Now();
  EXPECT_FALSE(run.Link.WaitResponse(std::chrono::milliseconds(3000)));
  EXPECT_NEAR(MsSince(r, began), 3000.0, 20.0);
  EXPECT_TRUE(run.GuardsIntact());
  run.Task_flag = kFalse;
}

}  // namespace
}  // namespace tav::test
