// Faults the fuzz targets (tests/fuzz) found, each kept here as a case of
// the ordinary suite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/main_form.h"
#include "support/link_rig.h"

namespace tav::test {
namespace {

double MsSince(const LinkRig& r, Micros from) { return static_cast<double>((r.loop.Now() - from).count()) / 1000.0; }

// A full buffer whose read of the excess fails has taken nothing: the bytes
// stay in the port, and the step says so.
TEST(FuzzFinds, AFullBufferWhoseReadFailsTakesNothing) {
  LinkRig r;
  TMain_Form& m = r.main();
  m.Comm1Open();
  m.UseBuf();
  std::memset(m.Buf, 'x', kBufMaxlen);
  m.Buf[kBufMaxlen] = 0;
  m.Recv_cnt = kBufMaxlen;
  r.line.SendToHost("more");
  r.probe.failing_reads = 1;
  EXPECT_FALSE(m.ReceiveStep());
  EXPECT_EQ(r.line.InputCount(), 4);
  EXPECT_TRUE(m.ReceiveStep());  // read and dropped
  EXPECT_EQ(r.line.InputCount(), 0);
  EXPECT_EQ(m.Recv_cnt, kBufMaxlen);
  EXPECT_EQ(m.Buf[kBufMaxlen], 0);
  EXPECT_TRUE(m.GuardsIntact());
}

// Such reads must not count as bytes received: the wait ends by its silence
// limit, not by ten of them, while the phase tick wakes it again and again.
TEST(FuzzFinds, AWaitOnAFullBufferWhoseReadsFailEndsByItsSilenceLimit) {
  LinkRig r;
  TMain_Form& m = r.main();
  m.Comm1Open();
  m.SetEnabled(false);
  m.Comm_phase = 1;
  m.Task_flag = kTrue;  // as inside a step, whose ticks are dropped
  m.RearmTimer2(50);
  m.UseBuf();
  std::memset(m.Buf, 'x', kBufMaxlen);
  m.Buf[kBufMaxlen] = 0;
  m.Recv_cnt = kBufMaxlen;
  r.loop.ScheduleAfter(Ms(20), [&] { r.line.SendToHost("\r\nOK\r\n"); });
  r.probe.failing_reads = 1 << 30;
  const Micros began = r.loop.Now();
  EXPECT_FALSE(m.WaitResponse(3000));
  EXPECT_NEAR(MsSince(r, began), 3000.0, 20.0);
  EXPECT_TRUE(m.GuardsIntact());
  m.Task_flag = kFalse;
}

}  // namespace
}  // namespace tav::test
