// The FTDI adapter ta-sim plays to a virtual machine (sim/ftdi_chip.h), on
// a clock of the test's own: what the kernel tests take for granted of
// the cable, checked where a fault would show plainly.
#include "sim/ftdi_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xc0;

// What Linux's ftdi_sio sends as the port opens with 8N1, RTS/CTS and DTR
// on at `value`/`index` for the speed (ftdi_232bm_baud_base_to_divisor).
FtdiChip OpenChip(std::size_t buffer, std::uint16_t value = 0x001a, std::uint16_t index = 0) {
  FtdiChip chip("TA000001", buffer);
  EXPECT_TRUE(chip.Control({kVendorOut, 0x00, 0, 0, 0}, {}, 0us));         // reset
  EXPECT_TRUE(chip.Control({kVendorOut, 0x03, value, index, 0}, {}, 0us));  // speed
  EXPECT_TRUE(chip.Control({kVendorOut, 0x04, 0x0008, 0, 0}, {}, 0us));     // 8N1
  EXPECT_TRUE(chip.Control({kVendorOut, 0x02, 0, 0x0100, 0}, {}, 0us));     // RTS/CTS
  EXPECT_TRUE(chip.Control({kVendorOut, 0x01, 0x0303, 0, 0}, {}, 0us));     // DTR, RTS on
  chip.TakeNotes();
  return chip;
}

// Moves the clock to `t` and returns the transfers that completed by then.
std::vector<std::uint64_t> DoneAt(FtdiChip& chip, Micros t) {
  chip.Advance(t);
  return chip.TakeCompletedOut();
}

// The divisors Linux's ftdi_sio computes (ftdi_232bm_baud_base_to_divisor:
// 48 MHz / 2 in eighths, the eighths coded in bits 14..15 of the value and
// bit 0 of the index) and the speed an FT232R makes of them: 3 MHz over the
// divisor. 115200 comes out 0.16 % fast, as on a real chip.
struct DivisorCase {
  std::uint16_t value, index;
  int baud;
};
class FtdiDivisor : public ::testing::TestWithParam<DivisorCase> {};
TEST_P(FtdiDivisor, GivesTheChipsSpeed) {
  EXPECT_EQ(FtdiBaudFromDivisor(GetParam().value, GetParam().index), GetParam().baud);
}
INSTANTIATE_TEST_SUITE_P(Linux, FtdiDivisor,
                         ::testing::Values(DivisorCase{0x4138, 0, 9600},      // 312.5
                                           DivisorCase{0x809c, 0, 19200},     // 156.25
                                           DivisorCase{0xc04e, 0, 38400},     // 78.125
                                           DivisorCase{0xc034, 0, 57554},     // 52.125
                                           DivisorCase{0x001a, 0, 115385},    // 26
                                           DivisorCase{0x0064, 1, 29888},     // 100.375
                                           DivisorCase{0x0001, 0, 2000000},   // the chip's special cases
                                           DivisorCase{0x0000, 0, 3000000}));

TEST(FtdiChip, TakesTheLineSettingsTheDriverSends) {
  FtdiChip chip = OpenChip(0, 0xc04e);
  const FtdiLineSettings& s = chip.Settings();
  EXPECT_EQ(s.baud, 38400);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'N');
  EXPECT_EQ(s.stop_bits, 1);
  EXPECT_TRUE(s.rts_cts);
  EXPECT_TRUE(s.dtr);
  EXPECT_TRUE(s.rts);
  // DTR off alone (mask bit 8 with the value bit clear); RTS untouched.
  ASSERT_TRUE(chip.Control({kVendorOut, 0x01, 0x0100, 0, 0}, {}, 0us));
  EXPECT_FALSE(chip.Settings().dtr);
  EXPECT_TRUE(chip.Settings().rts);
  // 7E2 and no flow control.
  ASSERT_TRUE(chip.Control({kVendorOut, 0x04, 0x1207, 0, 0}, {}, 0us));
  ASSERT_TRUE(chip.Control({kVendorOut, 0x02, 0, 0x0000, 0}, {}, 0us));
  EXPECT_EQ(chip.Settings().data_bits, 7);
  EXPECT_EQ(chip.Settings().parity, 'E');
  EXPECT_EQ(chip.Settings().stop_bits, 2);
  EXPECT_FALSE(chip.Settings().rts_cts);
  EXPECT_EQ(chip.CharsTime(1), Micros(287));  // 11 bits at 38400
}

TEST(FtdiChip, DescribesItselfAsAnFt232rWithItsSerialNumber) {
  FtdiChip chip("TAV00042", 0);
  const std::string dev = chip.DeviceDescriptor();
  ASSERT_EQ(dev.size(), 18u);
  EXPECT_EQ(dev.substr(8, 6), std::string("\x03\x04\x01\x60\x00\x06", 6));  // 0403:6001, bcdDevice 6.00
  const std::string conf = chip.ConfigurationDescriptor();
  ASSERT_EQ(conf.size(), 32u);
  EXPECT_EQ(static_cast<std::uint8_t>(conf[2]), 32);                    // wTotalLength
  EXPECT_EQ(conf.substr(18, 6), std::string("\x07\x05\x81\x02\x40\x00", 6));  // bulk IN, 64
  EXPECT_EQ(conf.substr(25, 6), std::string("\x07\x05\x02\x02\x40\x00", 6));  // bulk OUT, 64
  const auto serial = chip.Control({0x80, 0x06, 0x0303, 0x0409, 255}, {}, 0us);
  ASSERT_TRUE(serial);
  EXPECT_EQ(*serial, std::string("\x12\x03T\0A\0V\0" "0\0" "0\0" "0\0" "4\0" "2\0", 18));
  // The first 8 bytes only, as a host asks before it knows the packet size.
  EXPECT_EQ(chip.Control({0x80, 0x06, 0x0100, 0, 8}, {}, 0us)->size(), 8u);
  EXPECT_FALSE(chip.Control({0x80, 0x06, 0x0307, 0x0409, 255}, {}, 0us));  // no such string
  EXPECT_FALSE(chip.Control({kVendorOut, 0x42, 0, 0, 0}, {}, 0us));         // no such request
}

TEST(FtdiChip, WithoutABufferATransferEndsAsItsLastByteLeaves) {
  FtdiChip chip = OpenChip(0);
  chip.Out(1, std::string(50, 'x'), 0us);
  chip.Out(2, std::string(50, 'y'), 0us);
  EXPECT_EQ(chip.OutPending(), 100u);
  // 50 characters of 10 bits at 115385 bit/s: 4333.3 us.
  EXPECT_TRUE(DoneAt(chip, 4333us).empty());
  EXPECT_EQ(DoneAt(chip, 4334us), std::vector<std::uint64_t>{1});
  EXPECT_EQ(chip.TakeToTa(), std::string(50, 'x'));
  // The second follows back to back: no rounding adds up over the run.
  EXPECT_EQ(DoneAt(chip, 8667us), std::vector<std::uint64_t>{2});
  EXPECT_EQ(chip.OutPending(), 0u);
}

TEST(FtdiChip, AChipBufferTakesTransfersAheadOfTheLine) {
  FtdiChip chip = OpenChip(FtdiChip::kRealChipBuffer);
  chip.Out(1, std::string(50, 'a'), 0us);
  chip.Out(2, std::string(50, 'b'), 0us);
  chip.Out(3, std::string(50, 'c'), 0us);
  // 100 bytes fit the 128 at once; the third's last byte fits once 22 have gone.
  EXPECT_EQ(DoneAt(chip, 0us), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(DoneAt(chip, 1906us).empty());
  EXPECT_EQ(DoneAt(chip, 1907us), std::vector<std::uint64_t>{3});
  // The bytes still take the line's time.
  EXPECT_EQ(chip.TakeToTa().size(), 22u);
  EXPECT_EQ(chip.NextLineEvent(1907us), Micros(3907));  // the next look, at most 2 ms on
}

TEST(FtdiChip, CtsOffHoldsTheHostsDataUnderRtsCts) {
  FtdiChip chip = OpenChip(0);
  chip.Out(1, std::string(50, 'x'), 0us);
  chip.SetTaLines(kDsr, 867us);  // after 10 bytes
  EXPECT_EQ(chip.TakeToTa().size(), 10u);
  EXPECT_TRUE(DoneAt(chip, 2s).empty());
  EXPECT_EQ(chip.TakeToTa(), "");
  EXPECT_FALSE(chip.NextLineEvent(2s));  // nothing moves while CTS is off
  chip.SetTaLines(kCts | kDsr, 2s);
  // The other 40 take their time from the moment CTS came back.
  EXPECT_TRUE(DoneAt(chip, 2s + 3466us).empty());
  EXPECT_EQ(DoneAt(chip, 2s + 3467us), std::vector<std::uint64_t>{1});
  EXPECT_EQ(chip.TakeToTa().size(), 40u);
}

TEST(FtdiChip, CtsOffHoldsNothingWithoutFlowControl) {
  FtdiChip chip = OpenChip(0);
  ASSERT_TRUE(chip.Control({kVendorOut, 0x02, 0, 0x0000, 0}, {}, 0us));
  chip.Out(1, std::string(50, 'x'), 0us);
  chip.SetTaLines(kDsr, 100us);
  EXPECT_EQ(DoneAt(chip, 4334us), std::vector<std::uint64_t>{1});
}

TEST(FtdiChip, EveryInPacketIsHeadedByTheModemAndLineStatus) {
  FtdiChip chip = OpenChip(0);
  // CTS and DSR on, the transmitter empty.
  auto first = chip.In(64, 0us);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::string("\x31\x60", 2));
  chip.SetTaLines(kCts | kDsr | kRing | kDcd, 1ms);
  // A change of the lines is told at once, not at the latency timer.
  EXPECT_EQ(*chip.In(64, 1ms), std::string("\xf1\x60", 2));
  chip.Out(1, "AT\r", 1ms);
  EXPECT_EQ(static_cast<std::uint8_t>(chip.LineStatusByte()), 0x00);  // bytes still to go
  // A request for the modem status answers the same two bytes.
  EXPECT_EQ(*chip.Control({kVendorIn, 0x05, 0, 0, 2}, {}, 1ms), std::string("\xf1\x00", 2));
}

TEST(FtdiChip, AShortReplyWaitsForTheLatencyTimerAWholePacketDoesNot) {
  FtdiChip chip = OpenChip(0);
  ASSERT_TRUE(chip.In(64, 0us));  // the status sent at 0: the timer runs from here
  chip.FromTa("\r\nOK\r\n", 0us);
  EXPECT_FALSE(chip.In(64, 1ms));
  EXPECT_EQ(chip.NextIn(1ms), Micros(16000));
  EXPECT_EQ(*chip.In(64, 16ms), std::string("\x31\x60\r\nOK\r\n", 8));
  // 130 bytes: a packet's worth (62) is there after 62 characters (5373 us)
  // and goes at once; a larger request takes whole packets, each headed.
  chip.FromTa(std::string(130, 'z'), 16ms);
  EXPECT_EQ(chip.NextIn(16ms), Micros(16000 + 5374));
  EXPECT_FALSE(chip.In(512, 16ms + 5373us));
  const auto all = chip.In(512, 16ms + 12000us);  // all 130 have come by then
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 64u + 64u + 8u);
  EXPECT_EQ(all->substr(64, 2), std::string("\x31\x60", 2));
  EXPECT_EQ(all->substr(128, 2), std::string("\x31\x60", 2));
  EXPECT_EQ(all->substr(130), std::string(6, 'z'));
  // The latency timer is the host's to set.
  ASSERT_TRUE(chip.Control({kVendorOut, 0x09, 2, 0, 0}, {}, 30ms));
  ASSERT_TRUE(chip.In(64, 30ms));  // the status alone, 2 ms after the last
  chip.FromTa("!", 30ms);
  EXPECT_EQ(chip.NextIn(30ms), Micros(32000));
}

TEST(FtdiChip, ACancelledTransferLeavesWhatTheChipHasTaken) {
  FtdiChip chip = OpenChip(FtdiChip::kRealChipBuffer);
  chip.Out(1, std::string(100, 'a'), 0us);
  chip.Out(2, std::string(100, 'b'), 0us);  // only 28 of its bytes fit
  chip.Out(3, std::string(10, 'c'), 0us);
  EXPECT_EQ(DoneAt(chip, 0us), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(chip.CancelOut(2));
  EXPECT_FALSE(chip.CancelOut(2));
  EXPECT_EQ(chip.OutPending(), 138u);
  // The third moves up behind what was taken of the second.
  EXPECT_EQ(DoneAt(chip, 1ms), std::vector<std::uint64_t>{3});
  chip.Advance(1s);
  EXPECT_EQ(chip.TakeToTa(), std::string(100, 'a') + std::string(28, 'b') + std::string(10, 'c'));
}

TEST(FtdiChip, AResetEmptiesBothWays) {
  FtdiChip chip = OpenChip(0);
  chip.Out(1, std::string(50, 'x'), 0us);
  chip.FromTa("stale", 0us);
  ASSERT_TRUE(chip.Control({kVendorOut, 0x00, 0, 0, 0}, {}, 1ms));
  EXPECT_EQ(DoneAt(chip, 1ms), std::vector<std::uint64_t>{1});  // the host waits for none
  EXPECT_EQ(chip.OutPending(), 0u);
  ASSERT_TRUE(chip.In(64, 1ms));
  EXPECT_EQ(*chip.In(64, 20ms), std::string("\x31\x60", 2));
}

}  // namespace
}  // namespace tav::sim
