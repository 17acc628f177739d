// ta-floor: the least a program can do for a whole two-area update, as the
// benchmark's yardstick. It says the same things to the TA at the same
// moments as ta-verup and moves the image under the same rules (blocks of
// 50 bytes, each read from the image on its own, none handed over while the
// line by its own speed still owes more than one block and a millisecond),
// but as one straight line of blocking calls: no dialogue engine, no event
// loop, no timers, no face, no checks beyond the replies it needs to go on.
// Every wait is a blocking read with a time-out or a sleep to a moment.
//
//   ta-floor [--baud N] PORT IMAGE     (PORT: a device path, or COMn on Windows)
//
// Exit status 0 when the TA reported the image's version and took the
// recorded settings back; 1 when the exchange went wrong (the step is named
// on standard error); 2 for a bad command line or image.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Micros = std::int64_t;

constexpr int kBlock = 50;
constexpr Micros kMs = 1000;
// Pauses the dialogue keeps between its steps, and its limits of silence.
constexpr Micros kStep = 50 * kMs;
constexpr Micros kAfterReconnect = 500 * kMs;
constexpr Micros kAfterLoad = 100 * kMs;
constexpr Micros kRestoreStep = 500 * kMs;
constexpr Micros kAreaRestartFirstLook = 8000 * kMs;
constexpr Micros kLoadRestartFirstLook = 30000 * kMs;
constexpr Micros kReopenEvery = 5000 * kMs;
constexpr int kAreaReopens = 35;
constexpr int kLoadReopens = 10;
constexpr Micros kSilence = 3000 * kMs;
constexpr Micros kSilenceFirst = 5000 * kMs;
constexpr Micros kSilenceListing = 6000 * kMs;
constexpr Micros kSilenceErase = 15000 * kMs;
constexpr Micros kSilenceVerdict = 35000 * kMs;

const char kOk[] = "\r\nOK\r\n";
const char kErr[] = "\r\nERROR\r\n";

[[noreturn]] void Fail(const char* step) {
  std::fprintf(stderr, "ta-floor: %s\n", step);
  std::exit(1);
}

// ------------------------------------------------------------- the system

#ifdef _WIN32

Micros Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<Micros>(c.QuadPart / freq.QuadPart * 1'000'000 + c.QuadPart % freq.QuadPart * 1'000'000 / freq.QuadPart);
}

// One timer for every sleep, high resolution where the system has it.
HANDLE Timer() {
  static HANDLE t = [] {
    HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */,
                                      TIMER_ALL_ACCESS);
    return h ? h : CreateWaitableTimerW(nullptr, TRUE, nullptr);
  }();
  return t;
}

void SleepUntil(Micros when) {
  const Micros left = when - Now();
  if (left <= 0) return;
  LARGE_INTEGER due;
  due.QuadPart = -left * 10;  // relative, in 100 ns
  if (SetWaitableTimer(Timer(), &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(Timer(), INFINITE);
}

class Port {
 public:
  bool Open(const std::string& name, int baud) {
    const std::string path = name.rfind("COM", 0) == 0 ? "\\\\.\\" + name : name;
    h_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h_, &dcb);
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    SetCommState(h_, &dcb);
    timeout_ = 0;  // none set yet
    return true;
  }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  void Purge() { PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR); }
  bool Write(const void* data, int n) {
    DWORD done = 0;
    return WriteFile(h_, data, static_cast<DWORD>(n), &done, nullptr) && done == static_cast<DWORD>(n);
  }
  // Whatever has come, as soon as something has, or 0 after `limit`.
  int Read(char* buf, int n, Micros limit) {
    const DWORD ms = static_cast<DWORD>((limit + 999) / 1000);
    if (ms != timeout_) {
      // The read ends once the line has been quiet for 10 ms after its
      // first byte, or after `limit` without one.
      COMMTIMEOUTS t{10, 0, ms, 0, 0};
      SetCommTimeouts(h_, &t);
      timeout_ = ms;
    }
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
    return static_cast<int>(got);
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  DWORD timeout_ = 0;
};

class Image {
 public:
  bool Open(const std::string& path) {
    h_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
    return h_ != INVALID_HANDLE_VALUE;
  }
  std::int64_t Size() {
    LARGE_INTEGER s{};
    GetFileSizeEx(h_, &s);
    return s.QuadPart;
  }
  int Read(void* buf, int n) {
    DWORD got = 0;
    return ReadFile(h_, buf, static_cast<DWORD>(n), &got, nullptr) ? static_cast<int>(got) : -1;
  }
  void Close() { CloseHandle(h_); }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

#else

Micros Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void SleepUntil(Micros when) {
  const timespec ts{static_cast<time_t>(when / 1'000'000), static_cast<long>(when % 1'000'000 * 1000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

speed_t Speed(int baud) {
  switch (baud) {
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
  }
}

class Port {
 public:
  bool Open(const std::string& path, int baud) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    cfsetspeed(&t, Speed(baud));
    tcsetattr(fd_, TCSANOW, &t);
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Purge() { tcflush(fd_, TCIOFLUSH); }
  bool Write(const void* data, int n) { return write(fd_, data, static_cast<size_t>(n)) == n; }
  // Whatever has come, as soon as something has, or 0 after `limit`.
  int Read(char* buf, int n, Micros limit) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>((limit + 999) / 1000));
    if (r <= 0) return r;
    return static_cast<int>(read(fd_, buf, static_cast<size_t>(n)));
  }

 private:
  int fd_ = -1;
};

class Image {
 public:
  bool Open(const std::string& path) { return (fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0; }
  std::int64_t Size() {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  int Read(void* buf, int n) { return static_cast<int>(read(fd_, buf, static_cast<size_t>(n))); }
  void Close() { close(fd_); }

 private:
  int fd_ = -1;
};

#endif

// ------------------------------------------------------------- the dialogue

Port port;
std::string port_name;
int baud = 115200;

void Pause(Micros d) { SleepUntil(Now() + d); }

// Sends `command` and gathers the reply until it holds `want` (true), the
// error result (false) or `silence` passes without a byte (false).
bool Exchange(const std::string& command, const std::string& want, Micros silence, std::string* reply = nullptr) {
  if (!command.empty() && !port.Write(command.data(), static_cast<int>(command.size()))) return false;
  std::string got;
  char buf[512];
  for (;;) {
    const int n = port.Read(buf, sizeof buf, silence);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find(want) != std::string::npos) break;
    if (got.find(kErr) != std::string::npos) return false;
  }
  if (reply) *reply = got;
  return true;
}

// After a restart: the port again, first after `first`, then every 5 s.
void Reopen(Micros first, int attempts) {
  Pause(first);
  for (int i = 0; !port.Open(port_name, baud); ++i) {
    if (i + 1 >= attempts) Fail("the TA did not come back");
    Pause(kReopenEvery);
  }
  port.Purge();
  if (!Exchange("ATE0Q0V1\r", kOk, kSilence)) Fail("no answer after the restart");
}

Micros LineTime(std::int64_t bytes) { return bytes * 10 * 1'000'000 / baud; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--baud") {
    baud = std::atoi(args[1].c_str());
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: ta-floor [--baud N] PORT IMAGE\n");
    return 2;
  }
  port_name = args[0];

  // The image's header: version, the start address in hex digits; the size
  // told to the TA leaves out the payload's last four bytes.
  Image image;
  unsigned char head[24];
  if (!image.Open(args[1])) Fail("cannot open the image");
  const std::int64_t file_size = image.Size();
  if (file_size < 28 || image.Read(head, 24) != 24) {
    std::fprintf(stderr, "ta-floor: the image is too short\n");
    return 2;
  }
  const std::string version(reinterpret_cast<char*>(head), 4);
  auto hex = [](unsigned char c) { return c >= 'a' ? c - 87 : c >= 'A' ? c - 55 : c - 48; };
  unsigned char header[10];
  header[0] = 0x41;
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<unsigned char>(16 * hex(head[16 + 2 * i]) + hex(head[17 + 2 * i]));
  const std::uint32_t told = static_cast<std::uint32_t>(file_size - 28);
  for (int i = 0; i < 4; ++i) header[5 + i] = static_cast<unsigned char>(told >> (24 - 8 * i));
  header[9] = 0x0D;
  std::int64_t left = file_size - 24;

  if (!port.Open(port_name, baud)) Fail("cannot open the port");
  std::string reply;
  if (!Exchange("ATE0Q0V1\\Q3\r", kOk, kSilenceFirst)) Fail("no answer to the first command");
  Pause(kStep);
  if (!Exchange("ATI3\\I1\r", kOk, kSilence, &reply)) Fail("no identification");
  const bool two_areas = reply.find("Firm area : 1") != std::string::npos;
  Pause(kStep);
  if (!Exchange("AT\\I\r", kOk, kSilence, &reply) || reply.size() < 6) Fail("no version");
  const bool old_mark = reply.substr(2, 4).find("0.0") != std::string::npos;
  Pause(kStep);
  // The settings, played back after the update: the listing without its
  // final OK, with E0, Q0 and V1 forced, then AT&W and AT\T99.
  if (!Exchange("AT&Vset\r", kOk, kSilenceListing, &reply)) Fail("no settings listing");
  std::string listing = reply.substr(0, reply.size() - 6);
  if (!listing.empty()) listing += "AT&W\rAT\\T99\r";
  if (!listing.empty()) {
    if (listing[3] == '1') listing[3] = '0';
    if (listing[7] == '1') listing[7] = '0';
    if (listing[9] == '0') listing[9] = '1';
  }
  Pause(kStep);

  const std::string update_mode = old_mark ? "AT&Vlup\r" : "\rAT&Vlup\r";
  if (two_areas) {
    if (!Exchange("AT%MLR\r", kOk, kSilence)) Fail("no restart to the loader");
    Pause(kStep);
    port.Close();
    Reopen(kAreaRestartFirstLook, kAreaReopens);
    Pause(kAfterReconnect);
    if (!Exchange(update_mode, kOk, kSilence)) Fail("no update prompt");
  } else if (!Exchange(update_mode, "Version up? Y/N", kSilence)) {
    Fail("no update prompt");
  }
  Pause(kStep);
  if (!Exchange("Y", "RM620\r", kSilence)) Fail("no loader");
  Pause(kStep);
  if (!Exchange("Y", "COM", kSilenceErase)) Fail("no end of the erase");

  // The transfer: the header, a step's pause, then the blocks.
  if (!port.Write(header, sizeof header)) Fail("the port took no header");
  Micros line_free = Now() + LineTime(sizeof header);
  Pause(kStep);
  const Micros lead = LineTime(kBlock) + kMs;
  char block[kBlock];
  while (left > 0) {
    SleepUntil(line_free - lead);
    const int n = image.Read(block, static_cast<int>(left < kBlock ? left : kBlock));
    if (n <= 0) Fail("the image ended early");
    if (!port.Write(block, n)) Fail("the port took no block");
    left -= n;
    const Micros now = Now();
    line_free = (now > line_free ? now : line_free) + LineTime(n);
  }
  image.Close();
  if (!Exchange("", "LOADCOM", kSilenceVerdict)) Fail("no LOADCOM");
  port.Close();

  Reopen(kLoadRestartFirstLook, kLoadReopens);
  Pause(kAfterLoad);
  if (!Exchange("AT\\I\r", kOk, kSilence, &reply) || reply.substr(2, 4) != version) Fail("not the image's version");
  Pause(kAfterLoad);
  for (std::size_t from = 0; from < listing.size();) {
    const std::size_t cr = listing.find('\r', from);
    if (!Exchange(listing.substr(from, cr + 1 - from), kOk, kSilence)) Fail("a setting was refused");
    from = cr + 1;
    if (from < listing.size()) Pause(kRestoreStep);
  }
  port.Close();
  return 0;
}
