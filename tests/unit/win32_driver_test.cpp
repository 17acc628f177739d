// The COM device against what real serial drivers do and Wine never does,
// one row per behaviour, each naming where it is recorded. A driver in the
// test (tests/support/fake_comm_driver.h) plays the row on virtual time;
// every row runs the same exchange: open, write a 50-byte block (a window
// message is posted every 100 ms meanwhile), look at the output queue,
// take a reply, read the modem lines twice, close; or, where a row says
// so, only wait for the reply asking the input count, as a link waits for
// a reply or a silence. Each row also names what the device must note for
// the trace (nothing, by default).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/serial.h"
#include "os/win32/win32_device.h"
#include "support/fake_comm_driver.h"

namespace tav {
namespace {

using test::FakeCommDriver;
using test::VirtualHandleLoop;
using Reads = FakeCommDriver::Reads;

constexpr const char* kReply = "\r\nOK\r\n";
constexpr int kBlock = 50;
constexpr Micros kReplyAfter = Ms(100);  // the reply comes this long after the device looks for it

struct Step {
  Micros at;  // from the start of the write
  std::function<void(FakeCommDriver&)> act;
};

struct Expect {
  std::optional<PortErrorKind> open_error;  // the open is refused with this
  int written = kBlock;                     // what the write returns
  Micros write_at_least{0};
  Micros write_at_most = Ms(100);
  std::optional<Micros> gone_by;            // a call throws Gone by then (from the write's start)
  Micros reply_latency = Ms(40);            // from the reply's arrival to the device holding it
  std::string before_reply;                 // read ahead of the reply
  unsigned signals = csCTS | csDSR;
  Micros message_delay = Ms(150);           // longest a posted window message waited during the write
  std::vector<std::string> notes;           // what the notes for the trace hold, one each

  Expect& OpenRefused(PortErrorKind kind) { open_error = kind; return *this; }
  Expect& Written(int n, Micros at_least, Micros at_most) {
    written = n;
    write_at_least = at_least;
    write_at_most = at_most;
    return *this;
  }
  Expect& GoneBy(Micros by) { gone_by = by; return *this; }
  Expect& ReadBefore(std::string bytes) { before_reply = std::move(bytes); return *this; }
  Expect& Lines(unsigned lines) { signals = lines; return *this; }
  Expect& MessagesWait(Micros at_most) { message_delay = at_most; return *this; }
  Expect& Notes(std::vector<std::string> n) { notes = std::move(n); return *this; }
};

// What the exchange does.
enum class Exchange {
  Full,           // open, write, output queue, reply, modem lines, close
  InputCountOnly  // open, then only the input count while waiting for the reply, close
};

struct Row {
  const char* name;
  std::function<void(FakeCommDriver::Behaviour&)> setup;
  std::vector<Step> script;
  Expect expect;
  Exchange exchange = Exchange::Full;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Block() {
  std::string b;
  for (int i = 0; i < kBlock; ++i) b += static_cast<char>('A' + i % 26);
  return b;
}

std::string Many(char c, std::size_t n) { return std::string(n, c); }

const Row kRows[] = {
    // FTDI's driver completes pending reads and writes with
    // ERROR_OPERATION_ABORTED when the adapter is pulled, and every call
    // fails after (QtSerialPort takes the abort as a removed device:
    // qt/qtserialport src/serialport/qserialport_win.cpp decodeSystemError;
    // pyserial/pyserial#331). The abort itself asks the driver: the link
    // waiting for a reply hears of it at once, not at the next read.
    {"AbortOnRemoval", [](auto&) {}, {{Ms(20), [](FakeCommDriver& d) { d.Pull(ERROR_BAD_COMMAND); }}},
     Expect().GoneBy(Ms(20)), Exchange::InputCountOnly},
    // A pulled CH34x or CDC adapter keeps its read pending and fails the
    // next call with access denied (jcurl/RJCP.DLL.SerialPortStream#143,
    // ncssar/radiolog#41): the read is left for the close to cancel.
    {"RemovalLeavesTheReadPending", [](auto&) {},
     {{Ms(20), [](FakeCommDriver& d) { d.Pull(ERROR_ACCESS_DENIED, true); }}}, Expect().GoneBy(Ms(100))},
    // The same pulled CH34x or CH343 while the link only waits for a reply
    // or a silence (jcurl/RJCP.DLL.SerialPortStream#143,
    // serialport/node-serialport#1145): nothing but the input count is
    // asked, and the device is still found gone within half a second.
    {"RemovalLeavesTheReadPendingWhileTheLinkWaits", [](auto&) {},
     {{Ms(20), [](FakeCommDriver& d) { d.Pull(ERROR_ACCESS_DENIED, true); }}}, Expect().GoneBy(Ms(520)),
     Exchange::InputCountOnly},
    // Windows 11's CDC driver aborts a read now and then while the device
    // is fine (sigrokproject/libserialport#17): the port reads on.
    {"AbortWhilePresentRead", [](auto&) {}, {{Ms(20), [](FakeCommDriver& d) { d.AbortRead(); }}}, Expect()},
    // An abort that carries bytes: serial.sys tells their count with the
    // abort, and pyserial keeps them (pyserial/pyserial serial/serialwin32.py
    // read(): buf.raw[:rc.value] after ERROR_OPERATION_ABORTED). A lost
    // "COM" at the end of the erase would leave the TA erased.
    {"AbortCarriesBytes", [](auto&) {}, {{Ms(20), [](FakeCommDriver& d) { d.AbortReadCarrying("xyz"); }}},
     Expect().ReadBefore("xyz")},
    // The same for a write, after part of it went out: the rest goes again.
    {"AbortWhilePresentWrite", [](auto& b) { b.write_takes = Ms(30); },
     {{Ms(10), [](FakeCommDriver& d) { d.AbortWrite(20); }}}, Expect()},
    // A device gone while ClearCommError still answers: every read aborts
    // at once, with nothing received between. The repeat tells it from the
    // CDC driver's single aborts above (sigrokproject/libserialport#17).
    {"AbortsRepeatWithNoDataBetween", [](auto& b) { b.abort_every_read = true; }, {}, Expect().GoneBy(Ms(100))},
    // Reads that complete at once with 0 bytes (serialport/node-serialport#1836):
    // looked at again shortly, and the reply still wakes the waiting loop.
    {"ZeroByteCompletionsAtOnce", [](auto& b) { b.reads = Reads::ZeroAtOnce; }, {}, Expect()},
    {"ZeroByteCompletionsPending", [](auto& b) { b.reads = Reads::ZeroPending; }, {}, Expect()},
    // A CDC driver that completes ReadFile at once and leaves its count
    // argument wrong; the count is GetOverlappedResult's (pyserial/pyserial#50,
    // bugst/go-serial#17). More than four such reads in a row.
    {"ImmediateCompletions",
     [](auto& b) {
       b.reads = Reads::AtOnce;
       b.read_chunk = 100;
       b.call_count = 0;
     },
     {{Ms(10), [](FakeCommDriver& d) { d.Arrive(Many('x', 3000)); }}}, Expect().ReadBefore(Many('x', 3000))},
    // CTS held off for 10 s: serial.sys ends the write by the time-out
    // asked for (1000 ms + 100 ms a byte) with what went out (nothing), a
    // success with fewer bytes (pyserial/pyserial serialwin32.py write(),
    // dotnet/corefx#16542); the loop runs all the while.
    {"CtsHoldsAWriteFor10s", [](auto& b) { b.cts_held = true; },
     {{Ms(10000), [](FakeCommDriver& d) { d.ReleaseCts(); }}},
     Expect().Written(0, Ms(6000), Ms(6100))},
    // The same time-out told as ERROR_SEM_TIMEOUT with 0 bytes, as
    // usbser.sys does (jcurl/RJCP.DLL.SerialPortStream#146,
    // serialport/node-serialport#781).
    {"CtsHoldsAWriteTimeOutAsError",
     [](auto& b) {
       b.cts_held = true;
       b.write_timeout_error = ERROR_SEM_TIMEOUT;
     },
     {{Ms(10000), [](FakeCommDriver& d) { d.ReleaseCts(); }}},
     Expect().Written(0, Ms(6000), Ms(6100))},
    // A driver that keeps no write time-out (Wine's, some virtual COM
    // drivers): the write is cancelled a second after the time-out.
    {"CtsHoldsAWriteNoDriverTimeOut",
     [](auto& b) {
       b.cts_held = true;
       b.write_timeouts = false;
     },
     {}, Expect().Written(0, Ms(7000), Ms(7100))},
    // A cancel that never completes (signal11/hidapi#88, libusb/hidapi#650
    // for USB drivers): after a bounded wait the device counts as gone; the
    // request's memory stays with the driver.
    {"ACancelThatNeverCompletes",
     [](auto& b) {
       b.cts_held = true;
       b.write_timeouts = false;
       b.cancel_completes = false;
     },
     {},
     Expect().Written(0, Ms(8000), Ms(8100)).GoneBy(Ms(8100)).MessagesWait(Ms(1100))},
    // A three-wire cable, or a CDC device that sends no serial state: DSR off.
    {"DsrOff", [](auto& b) { b.lines = MS_CTS_ON; }, {}, Expect().Lines(csCTS)},
    {"DcdOn", [](auto& b) { b.lines = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON; }, {}, Expect().Lines(csCTS | csDSR | csRLSD)},
    {"RingOn", [](auto& b) { b.lines = MS_CTS_ON | MS_DSR_ON | MS_RING_ON; }, {}, Expect().Lines(csCTS | csDSR | csRing)},
    // Wine over a pseudo-terminal, and some USB adapters: no modem lines;
    // a line that is always ready, said once for the trace.
    {"ModemLinesUnknown", [](auto& b) { b.modem_status = false; }, {},
     Expect().Notes({"modem lines not told by the driver"})},
    // The errors the driver saw on the line, as ClearCommError reports
    // them (qt/qtserialport src/serialport/qserialport_win.cpp
    // handleLineStatusErrors: CE_FRAME, CE_RXPARITY, CE_BREAK), for the trace.
    {"LineErrorsReported", [](auto&) {},
     {{Ms(20), [](FakeCommDriver& d) { d.LineErrors(CE_OVERRUN | CE_RXOVER | CE_FRAME | CE_BREAK); }}},
     Expect().Notes({"line errors: overrun, receive queue full, framing, break"})},
    // Virtual COM drivers that call their device a disk file
    // (jcurl/RJCP.DLL.SerialPortStream#64) or an unknown kind
    // (dotnet/runtime#30877): the driver's comm state decides.
    {"FileTypeDisk", [](auto& b) { b.file_type = FILE_TYPE_DISK; }, {}, Expect()},
    {"FileTypeUnknown", [](auto& b) { b.file_type = FILE_TYPE_UNKNOWN; }, {}, Expect()},
    {"NoCommState", [](auto& b) { b.comm_state = false; }, {}, Expect().OpenRefused(PortErrorKind::NotSerial)},
    // A driver that reports XonChar equal to XoffChar (both 0) and limits
    // beyond the queue, then refuses the state as it was read
    // (nyholku/purejavacomm#122, mhammond/pywin32#382).
    {"EqualXonXoff",
     [](auto& b) {
       b.xon = 0;
       b.xoff = 0;
     },
     {}, Expect()},
    // An error latched while another program had the port with abort on
    // error: reads abort until ClearCommError clears it (dotnet/corefx#17396).
    // Cleared at the open, it is not ours: no read aborts, nothing noted.
    {"ErrorLatchedBeforeOpen", [](auto& b) { b.latched_error = true; }, {}, Expect()},
};

// A message-only window that notes how long each posted message waited.
class MessageProbe {
 public:
  explicit MessageProbe(VirtualHandleLoop& loop) : loop_(loop) {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &MessageProbe::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"tav-message-probe";
      return RegisterClassW(&wc);
    }();
    static_cast<void>(atom);
    hwnd_ = CreateWindowExW(0, L"tav-message-probe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~MessageProbe() { DestroyWindow(hwnd_); }

  // A message every 100 ms of virtual time while on.
  void Start() {
    on_ = true;
    Post();
  }
  void Stop() { on_ = false; }
  Micros LongestDelay() const { return longest_; }
  int Handled() const { return handled_; }

 private:
  void Post() {
    if (!on_) return;
    posted_.push_back(loop_.Now());
    PostMessageW(hwnd_, WM_APP, 0, 0);
    loop_.Wake();
    loop_.ScheduleAfter(Ms(100), [this] { Post(); });
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<MessageProbe*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg != WM_APP || self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    if (!self->posted_.empty()) {
      self->longest_ = std::max(self->longest_, self->loop_.Now() - self->posted_.front());
      self->posted_.erase(self->posted_.begin());
    }
    ++self->handled_;
    return 0;
  }
  VirtualHandleLoop& loop_;
  HWND hwnd_ = nullptr;
  bool on_ = false;
  std::vector<Micros> posted_;
  Micros longest_{0};
  int handled_ = 0;
};

class DriverTable : public ::testing::TestWithParam<Row> {};

TEST_P(DriverTable, ExchangeAsTheDriverBehaves) {
  const Row& row = GetParam();
  const Expect& want = row.expect;
  VirtualHandleLoop loop;
  FakeCommDriver driver(loop);
  row.setup(driver.behaviour);
  MessageProbe probe(loop);
  std::vector<std::string> notes;
  {
    Win32Device dev(loop, loop, driver);
    dev.SetNoteSink([&notes](const std::string& note) { notes.push_back(note); });
    try {
      dev.Open("COM3", 115200);
      ASSERT_FALSE(want.open_error.has_value()) << "opened";
    } catch (const PortError& e) {
      ASSERT_TRUE(want.open_error.has_value()) << e.what() << " " << e.detail();
      EXPECT_EQ(e.kind(), *want.open_error);
      EXPECT_FALSE(dev.IsOpen());
      EXPECT_TRUE(driver.Closed());
      return;
    }

    const Micros t0 = loop.Now();
    for (const Step& s : row.script) loop.ScheduleAt(t0 + s.at, [&driver, act = s.act] { act(driver); });
    std::optional<Micros> gone_at;
    // Runs one call of the exchange unless the device is gone already.
    auto call = [&](const std::function<void()>& fn) {
      if (gone_at) return;
      try {
        fn();
      } catch (const PortError& e) {
        ASSERT_EQ(e.kind(), PortErrorKind::Gone) << e.what() << " " << e.detail();
        gone_at = loop.Now() - t0;
      }
    };

    const std::string block = Block();
    const bool full = row.exchange == Exchange::Full;
    if (full) {
      int written = -1;
      probe.Start();
      call([&] {
        written = dev.Write(reinterpret_cast<const std::uint8_t*>(block.data()), kBlock, Ms(1000 + 100 * kBlock));
      });
      probe.Stop();
      const Micros write_took = loop.Now() - t0;
      loop.ProcessMessages();  // what is still queued counts with its wait
      if (!gone_at) {
        EXPECT_EQ(written, want.written);
        EXPECT_GE(write_took, want.write_at_least);
        EXPECT_LE(write_took, want.write_at_most);
      }
      EXPECT_LE(probe.LongestDelay(), want.message_delay) << "window messages waited while the write did";
      if (write_took >= Ms(1000)) {
        EXPECT_GE(probe.Handled(), write_took / Ms(100) - 1);
      }

      // A moment for the driver's own doings, then the output queue.
      const Micros pause_end = loop.Now() + Ms(50);
      while (loop.Now() < pause_end) loop.WaitMessage(pause_end - loop.Now());
      call([&] { dev.OutputCount(); });
    }

    // The reply: the loop must wake for it by itself.
    std::string got;
    std::optional<Micros> seen;
    const Micros arrival = loop.Now() + kReplyAfter;
    loop.ScheduleAt(arrival, [&driver] { driver.Arrive(kReply); });
    call([&] {
      const Micros limit = arrival + Ms(3000);
      std::uint8_t buf[512];
      while (got.find(kReply) == std::string::npos && loop.Now() < limit) {
        loop.WaitMessage(limit - loop.Now());
        while (dev.InputCount() > 0) {
          const int n = dev.Read(buf, sizeof buf);
          got.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
      }
      if (got.find(kReply) != std::string::npos) seen = loop.Now();
    });
    if (!gone_at) {
      ASSERT_TRUE(seen.has_value()) << "no reply within 3 s; read: " << got.size() << " bytes";
      EXPECT_LE(*seen - arrival, want.reply_latency);
      EXPECT_EQ(got, want.before_reply + kReply);
      EXPECT_LE(driver.ReadCalls(), 60) << "the reads spin";
      // A driver that ends reads with nothing, at once or a moment later:
      // the next read waits a little (one a few ms would keep the loop busy).
      EXPECT_LE(driver.EmptyReads(), (loop.Now() - t0) / Ms(10) + 5) << "empty reads come back to back";
    }

    if (full) {
      // Twice: what the device notes of the lines, it notes once.
      for (int i = 0; i < 2; ++i) {
        unsigned lines = 0;
        call([&] { lines = dev.Signals(); });
        if (!gone_at) {
          EXPECT_EQ(lines, want.signals);
        }
      }
    }

    if (want.gone_by) {
      ASSERT_TRUE(gone_at.has_value()) << "the device never counted as gone";
      EXPECT_LE(*gone_at, *want.gone_by);
      EXPECT_THROW(dev.InputCount(), PortError);  // and stays so until closed
    } else {
      EXPECT_FALSE(gone_at.has_value()) << "counted as gone at " << gone_at->count() << " us";
      if (full && want.written == kBlock) {
        EXPECT_EQ(driver.Sent(), block);
      }
    }
    ASSERT_EQ(notes.size(), want.notes.size()) << "noted: " << ::testing::PrintToString(notes);
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_NE(notes[i].find(want.notes[i]), std::string::npos) << notes[i];

    dev.Close();
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_TRUE(driver.Closed()) << "the port's handle was left open";
    EXPECT_EQ(driver.LeftUncancelled(), 0) << "a request was pending, uncancelled, when the handle was closed";
    EXPECT_EQ(driver.UnboundedWaits(), 0);
    EXPECT_EQ(loop.WatchCount(), 0u) << "a watch outlived the port";
    // What the open set, whatever the driver started with.
    EXPECT_EQ(static_cast<BYTE>(driver.StateSet().XonChar), 0x11);
    EXPECT_EQ(static_cast<BYTE>(driver.StateSet().XoffChar), 0x13);
    EXPECT_EQ(driver.Timeouts().WriteTotalTimeoutConstant, Win32Device::kWriteConstantMs);
    EXPECT_EQ(driver.Timeouts().WriteTotalTimeoutMultiplier, Win32Device::kWriteMultiplierMs);
  }
  // A request the device had to leave behind may still complete.
  driver.AllowAbandoned();
  driver.CompleteTheAbandoned();
}

INSTANTIATE_TEST_SUITE_P(RealDrivers, DriverTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Each of the line's speeds and the DCB's BaudRate it must be set as.
struct DcbSpeedRow {
  int bits;
  DWORD dcb;
};

class DcbSpeeds : public ::testing::TestWithParam<DcbSpeedRow> {};

TEST_P(DcbSpeeds, OpenSetsTheSpeed) {
  VirtualHandleLoop loop;
  FakeCommDriver driver(loop);
  Win32Device dev(loop, loop, driver);
  dev.Open("COM3", GetParam().bits);
  EXPECT_EQ(driver.StateSet().BaudRate, GetParam().dcb);
  dev.Close();
  EXPECT_TRUE(driver.Closed());
}

INSTANTIATE_TEST_SUITE_P(Speeds, DcbSpeeds,
                         ::testing::Values(DcbSpeedRow{38400, CBR_38400}, DcbSpeedRow{115200, CBR_115200}),
                         [](const auto& info) { return std::to_string(info.param.bits); });

// A speed the line does not use is refused before the port is opened.
TEST(DcbSpeeds, AnotherSpeedIsRefused) {
  VirtualHandleLoop loop;
  FakeCommDriver driver(loop);
  Win32Device dev(loop, loop, driver);
  try {
    dev.Open("COM3", 9600);
    ADD_FAILURE() << "opened at 9600 bit/s";
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::SettingsRefused);
  }
  EXPECT_FALSE(dev.IsOpen());
}

}  // namespace
}  // namespace tav
