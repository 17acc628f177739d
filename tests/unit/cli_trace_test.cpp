// --trace: every byte through the port, escaped, with milliseconds since
// the start; the port's behaviour is unchanged by the tracing.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "record/trace_device.h"

namespace tav::cli {
namespace {

struct EscapeCase {
  std::string name;
  std::string bytes;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class CliTraceEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CliTraceEscape, Escapes) {
  const std::string& b = GetParam().bytes;
  EXPECT_EQ(EscapeBytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliTraceEscape,
    ::testing::Values(EscapeCase{"FirstCommand", "ATE0Q0V1\\Q3\r", R"("ATE0Q0V1\\Q3\r")"},
                      EscapeCase{"VerboseOk", "\r\nOK\r\n", R"("\r\nOK\r\n")"},
                      EscapeCase{"QuoteAndTab", "a\"b\tc", R"("a\"b\tc")"},
                      EscapeCase{"ControlAndHighBytes", std::string("\x00\x01\x1b\x7f\x80\xff", 6),
                                 R"("\x00\x01\x1B\x7F\x80\xFF")"},
                      EscapeCase{"PrintableEdges", " ~", R"(" ~")"},
                      EscapeCase{"Empty", "", R"("")"}),
    [](const auto& info) { return info.param.name; });

TEST(CliTraceLine, StampsWholeMillisecondsSinceTheStart) {
  EXPECT_EQ(TraceLine(Micros(1234999), "x"), "    1234 ms x");
  EXPECT_EQ(TraceLine(Micros(0), "x"), "       0 ms x");
}

// A device that takes at most `take` bytes per write and hands out what is queued.
class FakeDevice : public SerialDevice {
 public:
  int take = 1000;
  bool fail_open = false;
  bool vanished = false;
  std::string written;
  std::deque<std::uint8_t> in;
  bool open = false;

  void Open(const std::string&, int) override {
    if (fail_open) throw PortError("busy");
    open = true;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  void Purge(bool, bool) override {}
  int Write(const std::uint8_t* data, int count, Micros) override {
    if (vanished) throw PortError(PortErrorKind::Gone, "/dev/ttyUSB0: Input/output error");
    const int n = std::min(count, take);
    written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
  }
  int Read(std::uint8_t* data, int count) override {
    int n = 0;
    while (n < count && !in.empty()) {
      data[n++] = in.front();
      in.pop_front();
    }
    return n;
  }
  int InputCount() override { return static_cast<int>(in.size()); }
  int OutputCount() override { return 0; }
  unsigned lines = csCTS | csDSR;
  unsigned Signals() override { return lines; }
};

struct CliTrace : ::testing::Test {
  FakeDevice inner;
  Micros now{0};
  std::vector<std::string> lines;
  TracingDevice dev{inner, [this] { return now; }, [this](const std::string& l) { lines.push_back(l); }};

  int Write(const std::string& s) {
    return dev.Write(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size()), Ms(1000));
  }
};

TEST_F(CliTrace, SentAndReceivedBytesAreTracedAsTheyPass) {
  dev.Open("/dev/pts/7", 38400);
  now = Ms(12);
  EXPECT_EQ(Write("AT\\I\r"), 5);
  EXPECT_EQ(inner.written, "AT\\I\r");
  now = Ms(40);
  for (char c : std::string("\r\nV1.0\r\nOK\r\n")) inner.in.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(dev.InputCount(), 12);
  std::uint8_t buf[8];
  EXPECT_EQ(dev.Read(buf, 8), 8);
  now = Ms(41);
  EXPECT_EQ(dev.Read(buf, 8), 4);
  EXPECT_EQ(dev.Read(buf, 8), 0);  // nothing came: no line
  dev.Close();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "       0 ms open /dev/pts/7 38400",
                       "      12 ms > \"AT\\\\I\\r\"",
                       "      40 ms < \"\\r\\nV1.0\\r\\n\"",
                       "      41 ms < \"OK\\r\\n\"",
                       "      41 ms close",
                   }));
}

TEST_F(CliTrace, APartialWriteTracesOnlyWhatThePortTook) {
  dev.Open("COM1", 115200);
  inner.take = 3;
  EXPECT_EQ(Write("ABCDEF"), 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "       0 ms > \"ABC\"");
  EXPECT_EQ(lines[2], "       0 ms write took 3 of 6 bytes");
}

TEST_F(CliTrace, PortErrorsAreTracedAndStillThrown) {
  inner.fail_open = true;
  EXPECT_THROW(dev.Open("COM2", 115200), PortError);
  inner.fail_open = false;
  dev.Open("COM2", 115200);
  inner.vanished = true;
  EXPECT_THROW(Write("Y"), PortError);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "       0 ms open COM2 failed: busy");
  // The user's text, then the device and the system's words.
  EXPECT_EQ(lines[2], "       0 ms write failed: デバイスとの接続が切れました (/dev/ttyUSB0: Input/output error)");
}

// The modem lines as read (before the erase, and before every block):
// told when they change, not at every look; again after each open.
TEST_F(CliTrace, ModemLinesAreTracedWhenTheyChange) {
  dev.Open("COM1", 115200);
  now = Ms(5);
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR));
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR));
  inner.lines = csCTS | csRLSD;
  now = Ms(9);
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csRLSD));
  dev.Close();
  dev.Open("COM1", 115200);
  dev.Signals();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "       0 ms open COM1 115200",
                       "       5 ms lines CTS on, DSR on, RI off, DCD off",
                       "       9 ms lines CTS on, DSR off, RI off, DCD on",
                       "       9 ms close",
                       "       9 ms open COM1 115200",
                       "       9 ms lines CTS on, DSR off, RI off, DCD on",
                   }));
}

// The record keeps the image's payload in short: one line per stretch of
// it (broken by anything else on the line, a jump in the image or half a
// second), how long CTS held the line, and at the close what went out with
// its SHA-256 beside the image's. --trace still gets every byte.
struct ShortTrace : CliTrace {
  std::vector<std::string> record;
  TracingDevice both{inner, [this] { return now; }, [this](const std::string& l) { lines.push_back(l); },
                     [this](const std::string& l) { record.push_back(l); }};

  int Payload(const std::string& s, std::int64_t offset) {
    return both.WritePayload(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size()), Ms(1000),
                             offset);
  }
};

// "abcdef": what sha256sum prints for it.
constexpr const char* kAbcdef = "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721";

TEST_F(ShortTrace, StretchesHoldsAndTheDigestOfWhatWentOut) {
  both.ExpectPayload(6, kAbcdef);
  both.Open("COM1", 115200);
  now = Ms(10);
  Payload("ab", 0);
  now = Ms(20);
  Payload("cd", 2);
  inner.lines = csDSR;  // CTS off
  now = Ms(25);
  both.Signals();
  inner.lines = csCTS | csDSR;
  now = Ms(325);
  both.Signals();
  Payload("ef", 4);
  both.Close();
  EXPECT_EQ(record, (std::vector<std::string>{
                        "       0 ms open COM1 115200",
                        "      10 ms > image 0..3: 4 bytes in 2 writes, 10 ms",
                        "      25 ms lines CTS off, DSR on, RI off, DCD off",
                        "     325 ms lines CTS on, DSR on, RI off, DCD off (CTS held 300 ms)",
                        "     325 ms > image 4..5: 2 bytes in 1 writes, 0 ms",
                        "     325 ms close",
                        std::string("     325 ms image sent: 6 bytes, SHA-256 ") + kAbcdef +
                            "; the image's payload: 6 bytes, SHA-256 " + kAbcdef + " (the same)",
                    }));
  // Every byte for --trace, and no holds or digests there.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" > \"") != l.npos; }),
            3);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("image") != l.npos; }),
            0);
}

TEST_F(ShortTrace, AJumpOrHalfASecondStartsAStretchAndADifferentImageIsTold) {
  both.ExpectPayload(6, kAbcdef);
  both.Open("COM1", 115200);
  Payload("ab", 0);
  now = Ms(100);
  Payload("xy", 4);  // a jump: not what follows "ab"
  now = Ms(700);
  Payload("z", 6);  // half a second into the stretch
  both.Close();
  ASSERT_EQ(record.size(), 6u);
  EXPECT_EQ(record[1], "       0 ms > image 0..1: 2 bytes in 1 writes, 0 ms");
  EXPECT_EQ(record[2], "     100 ms > image 4..5: 2 bytes in 1 writes, 0 ms");
  EXPECT_EQ(record[3], "     700 ms > image 6..6: 1 bytes in 1 writes, 0 ms");
  EXPECT_NE(record[5].find("image sent: 5 bytes"), std::string::npos);
  EXPECT_NE(record[5].find(" (not the same)"), std::string::npos) << record[5];
}

}  // namespace
}  // namespace tav::cli
