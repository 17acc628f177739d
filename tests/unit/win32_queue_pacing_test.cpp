// The sending stage on the Windows COM device, over a driver that tells
// its output queue as FTDI's VCP driver does: a write completes as soon as
// the driver has buffered it, and ClearCommError's cbOutQue counts each
// write whole until its USB transfer has completed (up to a millisecond
// after its last byte went out), so it reads a block or nothing. pyserial's
// serialwin32.py `out_waiting` and libserialport's sp_output_waiting read
// the same cbOutQue. A whole one-area update against the simulated TA, on
// virtual time: the line must stay busy and nothing may run ahead of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "os/serial.h"
#include "os/win32/win32_device.h"
#include "procedure/update_run.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "support/fake_comm_driver.h"

namespace tav {
namespace {

using test::VirtualHandleLoop;

// A driver whose far side is a simulated line: what the device writes
// goes out at the line's speed to the TA, what the TA sends completes the
// pending read, and the queue is told as the line's QueueReport says.
class LineBackedDriver : public CommApi {
 public:
  LineBackedDriver(VirtualHandleLoop& loop, SimSerialDevice& line) : loop_(loop), line_(line) {
    line_.SetOnInput([this] { ServeRead(); });
  }
  ~LineBackedDriver() override { line_.SetOnInput(nullptr); }

  HANDLE CreateFileW(const wchar_t*, DWORD, DWORD, DWORD, DWORD) override {
    line_.Open("COM3", 115200);
    return kHandle;
  }
  DWORD GetFileType(HANDLE) override { return FILE_TYPE_CHAR; }
  BOOL SetupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
  BOOL GetCommState(HANDLE, DCB* dcb) override {
    *dcb = state_;
    return TRUE;
  }
  BOOL SetCommState(HANDLE, DCB* dcb) override {
    state_ = *dcb;
    return TRUE;
  }
  BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
  BOOL EscapeCommFunction(HANDLE, DWORD) override { return TRUE; }

  BOOL ReadFile(HANDLE, void* buffer, DWORD count, DWORD*, OVERLAPPED* ov) override {
    Request& r = requests_[ov];
    r = Request{false, static_cast<std::uint8_t*>(buffer), count, false, 0, 0};
    r.ov = ov;
    if (line_.InputCount() > 0) Take(r);
    return Fail(ERROR_IO_PENDING);
  }
  BOOL WriteFile(HANDLE, const void* buffer, DWORD count, OVERLAPPED* ov) override {
    Request& r = requests_[ov];
    r = Request{true, nullptr, count, false, 0, 0};
    r.ov = ov;
    // Buffered by the driver at once; the line takes it at its own pace.
    const int taken = line_.Write(static_cast<const std::uint8_t*>(buffer), static_cast<int>(count), Ms(1000));
    Finish(r, 0, static_cast<DWORD>(taken));
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  BOOL GetOverlappedResult(HANDLE, OVERLAPPED* ov, DWORD* count, BOOL) override {
    auto it = requests_.find(ov);
    if (it == requests_.end()) return Fail(ERROR_INVALID_PARAMETER);
    if (!it->second.done) return Fail(ERROR_IO_INCOMPLETE);
    *count = it->second.count;
    return it->second.status == 0 ? TRUE : Fail(it->second.status);
  }
  DWORD WaitForSingleObject(HANDLE event, DWORD) override { return ::WaitForSingleObject(event, 0); }
  BOOL CancelIoEx(HANDLE, OVERLAPPED* ov) override {
    auto it = requests_.find(ov);
    if (it == requests_.end() || it->second.done) return Fail(ERROR_NOT_FOUND);
    Finish(it->second, ERROR_OPERATION_ABORTED, 0);
    return TRUE;
  }
  BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* stat) override {
    if (errors) *errors = 0;
    if (stat) {
      *stat = COMSTAT{};
      if (line_.IsOpen()) {
        stat->cbInQue = static_cast<DWORD>(line_.InputCount());
        stat->cbOutQue = static_cast<DWORD>(line_.OutputCount());
      }
    }
    ++queue_looks_;
    return TRUE;
  }
  BOOL GetCommModemStatus(HANDLE, DWORD* status) override {
    const unsigned lines = line_.Signals();
    *status = ((lines & csCTS) ? MS_CTS_ON : 0) | ((lines & csDSR) ? MS_DSR_ON : 0) |
              ((lines & csRing) ? MS_RING_ON : 0) | ((lines & csRLSD) ? MS_RLSD_ON : 0);
    return TRUE;
  }
  BOOL PurgeComm(HANDLE, DWORD flags) override {
    for (auto& [ov, r] : requests_) {
      if (r.done) continue;
      if (((flags & PURGE_RXABORT) && !r.write) || ((flags & PURGE_TXABORT) && r.write))
        Finish(r, ERROR_OPERATION_ABORTED, 0);
    }
    line_.Purge((flags & PURGE_RXCLEAR) != 0, (flags & PURGE_TXCLEAR) != 0);
    return TRUE;
  }
  BOOL CloseHandle(HANDLE) override {
    for (auto& [ov, r] : requests_)
      if (!r.done) Finish(r, ERROR_OPERATION_ABORTED, 0);
    line_.Close();
    return TRUE;
  }

  int QueueLooks() const { return queue_looks_; }

 private:
  struct Request {
    bool write = false;
    std::uint8_t* buffer = nullptr;
    DWORD size = 0;
    bool done = false;
    DWORD status = 0;
    DWORD count = 0;
    OVERLAPPED* ov = nullptr;
  };
  static inline const HANDLE kHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5EA2));

  BOOL Fail(DWORD err) {
    ::SetLastError(err);
    return FALSE;
  }
  void Take(Request& r) {
    const int n = line_.Read(r.buffer, static_cast<int>(r.size));
    Finish(r, 0, static_cast<DWORD>(n));
  }
  void ServeRead() {
    for (auto& [ov, r] : requests_)
      if (!r.done && !r.write && line_.IsOpen() && line_.InputCount() > 0) Take(r);
  }
  void Finish(Request& r, DWORD status, DWORD count) {
    r.done = true;
    r.status = status;
    r.count = count;
    r.ov->Internal = status;
    r.ov->InternalHigh = count;
    if (r.ov->hEvent != nullptr) ::SetEvent(r.ov->hEvent);
    loop_.Wake();
  }

  VirtualHandleLoop& loop_;
  SimSerialDevice& line_;
  std::map<OVERLAPPED*, Request> requests_;
  DCB state_ = [] {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return dcb;
  }();
  int queue_looks_ = 0;
};

class Answering : public RunView {
 public:
  std::optional<RunResult> result;
  std::string box;
  void UnderWay(bool) override {}
  void StageShown(bool) override {}
  void StageBegins(const RunStage&) override {}
  void ProgressCounted(bool) override {}
  void Progress(const RunProgress&) override {}
  void AbortPossible(bool) override {}
  bool ConfirmVersions(const VersionPair&) override { return true; }
  void Ended(const RunEnding& ending) override {
    result = ending.result;
    if (ending.box) box = ending.box->text;
  }
};

TEST(Win32QueuePacing, FtdiDriverQueueKeepsTheLineBusy) {
  constexpr std::size_t kPayload = 20000;
  VirtualHandleLoop loop;
  SimSerialDevice line(loop);
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> late(0, 5000), completion(0, 1000);
  QueueReport report;
  report.kind = QueueReport::Kind::Transfers;
  report.completion_delay = [&] { return Micros(completion(rng)); };
  line.SetQueueReport(report);
  loop.SetWakeLateness([&] { return Micros(late(rng)); });

  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.restart_kind = sim::RestartKind::Uart;
  cfg.erase_time = Ms(1000);
  sim::InProcessTa ta(loop, line, cfg);
  // When each payload byte reached the TA, and what still waited in the
  // port (line and driver) when each block was handed over.
  std::vector<Micros> arrivals;
  std::vector<int> earlier;
  ta.SetOnTranscript([&](const sim::TranscriptEntry& e) {
    if (e.dir == sim::Dir::ToTa && ta.State() == sim::TaState::Loading)
      arrivals.insert(arrivals.end(), e.bytes.size(), e.time);
  });
  line.SetOnWrite([&](int queued_before, int) {
    if (ta.State() == sim::TaState::Loading) earlier.push_back(queued_before);
  });

  const auto dir = std::filesystem::temp_directory_path() / "tav-win32-queue-pacing";
  std::filesystem::create_directories(dir);
  sim::ImageSpec image;
  image.payload_size = kPayload;
  const std::string path = (dir / "RM620.bin").string();
  sim::WriteImage(path, image);

  LineBackedDriver driver(loop, line);
  Win32Device device(loop, loop, driver);
  TComPort port(device);
  Answering view;
  UpdateRun run(loop, port, view);
  RunRequest request;
  request.image = path;
  request.port = "COM3";
  ASSERT_FALSE(run.Start(request).has_value());
  ASSERT_TRUE(loop.RunUntil([&] { return view.result.has_value(); }, Ms(15 * 60 * 1000)));
  EXPECT_EQ(*view.result, RunResult::Updated) << view.box << "\n" << ta.Dump();
  EXPECT_TRUE(ta.Payload() == sim::PayloadOf(sim::MakeImage(image))) << "the payload arrived changed";
  ta.SetOnTranscript(nullptr);
  line.SetOnWrite(nullptr);
  std::filesystem::remove_all(dir);

  // Within 1 % of the line, and never more than a block, what 1 ms of the
  // line carries and the byte on the wire waiting when a block is handed
  // over (the first payload byte follows the header by the line's time).
  ASSERT_GE(arrivals.size(), kPayload);
  const double line_ms = 87.0 * kPayload / 1000.0;
  const double took_ms = static_cast<double>((arrivals[kPayload - 1] - arrivals[0]).count()) / 1000.0;
  EXPECT_LE(took_ms, line_ms * 1.01);
  for (std::size_t i = 1; i < earlier.size(); ++i) ASSERT_LE(earlier[i], 50 + 12 + 1) << "block " << i;
}

}  // namespace
}  // namespace tav
