#include "app/cli/win32_terminal.h"

#include <shellapi.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "app/cli/args.h"
#include "app/cli/texts.h"
#include "app/cli/win32_console.h"
#include "os/win32/win32_text.h"
#include "procedure/texts.h"

namespace tav::cli {

// ---------------------------------------------------------------- ConsoleLineReader

struct ConsoleLineReader::Shared {
  std::mutex mutex;
  std::deque<std::string> lines;
  bool ended = false;
  Win32Loop* loop = nullptr;  // cleared when the reader goes away
};

namespace {

void Deliver(ConsoleLineReader::Shared& shared, std::string& pending, bool ended) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    shared.lines.push_back(std::move(line));
    pending.erase(0, nl + 1);
  }
  if (ended) shared.ended = true;
  if (shared.loop != nullptr) shared.loop->Wake();
}

void ReadInput(std::shared_ptr<ConsoleLineReader::Shared> shared) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const bool console = IsConsoleHandle(STD_INPUT_HANDLE);
  std::string pending;
  for (;;) {
    if (console) {
      wchar_t buf[256];
      DWORD n = 0;
      if (!ReadConsoleW(in, buf, 256, &n, nullptr)) {
        // Ctrl-C breaks a console read off; the console itself is still there.
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        break;
      }
      if (n == 0) continue;
      std::wstring text(buf, n);
      // Ctrl-Z at the start of a line ends the input, as it does for a
      // console program's standard input.
      if (text.rfind(L"\x1a", 0) == 0) break;
      pending += WideToUtf8(text);
    } else {
      char buf[256];
      DWORD n = 0;
      if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) break;
      pending.append(buf, n);
    }
    Deliver(*shared, pending, false);
  }
  pending.clear();  // an unfinished line at the end of input answers nothing
  Deliver(*shared, pending, true);
}

}  // namespace

ConsoleLineReader::ConsoleLineReader(Win32Loop& loop) : loop_(loop), shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop_;
}

ConsoleLineReader::~ConsoleLineReader() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->loop = nullptr;
}

std::optional<std::string> ConsoleLineReader::ReadLine(const std::function<bool()>& cancelled) {
  if (!started_) {
    // Started at the first question only: a run with --yes never reads.
    std::thread(ReadInput, shared_).detach();
    started_ = true;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (!shared_->lines.empty()) {
        std::string line = std::move(shared_->lines.front());
        shared_->lines.pop_front();
        return line;
      }
      if (shared_->ended) return std::nullopt;
    }
    if (cancelled && cancelled()) return std::nullopt;
    loop_.WaitMessage();
  }
}

// ---------------------------------------------------------------- ConsoleInterruptSource

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<HANDLE> g_interrupt_event{nullptr};
HANDLE g_run_ended = nullptr;  // manual reset, set once the run is over

}  // namespace

BOOL WINAPI ConsoleControlHandler(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  g_interrupts.fetch_add(1);
  if (const HANDLE e = g_interrupt_event.load(); e != nullptr) SetEvent(e);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this handler returns (or when the system stops
  // waiting for it): hold it up until the run has ended where it could,
  // or until the TA has its settings back where abort is refused.
  if (g_run_ended != nullptr) WaitForSingleObject(g_run_ended, INFINITE);
  return TRUE;
}

ConsoleInterruptSource::ConsoleInterruptSource(Win32Loop& loop, std::function<void()> on_interrupt)
    : loop_(loop), on_interrupt_(std::move(on_interrupt)), backstop_(loop, kBackstopMs, true) {
  if (g_run_ended == nullptr) g_run_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(g_run_ended);
  // Manual reset: the loop's wait would consume an automatic one, and the
  // look at the handle after the wait would then find it unset, leaving
  // Ctrl-C to the backstop timer.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_interrupt_event.store(event);
  handled_ = g_interrupts.load();
  watch_ = loop_.WatchHandle(event, [this] { Poll(); });
  backstop_.SetOnTimer([this] { Poll(); });
  installed_ = SetConsoleCtrlHandler(ConsoleControlHandler, TRUE) != 0;
}

ConsoleInterruptSource::~ConsoleInterruptSource() {
  if (installed_) SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
  loop_.UnwatchHandle(watch_);
  const HANDLE event = g_interrupt_event.exchange(nullptr);
  if (event != nullptr) CloseHandle(event);
  RunEnded();
}

void ConsoleInterruptSource::Poll() {
  if (const HANDLE e = g_interrupt_event.load(); e != nullptr) ResetEvent(e);
  while (handled_ != g_interrupts.load()) {
    ++handled_;
    on_interrupt_();
  }
}

void ConsoleInterruptSource::RunEnded() {
  if (g_run_ended != nullptr) SetEvent(g_run_ended);
}

// ---------------------------------------------------------------- ConsoleRunGuard

namespace {

const wchar_t kSessionWindowClass[] = L"TavConsoleSession";

}  // namespace

ConsoleRunGuard::ConsoleRunGuard(bool fine_timer, HWND console, RunPowerRequest::Calls calls)
    : power_(fine_timer, std::move(calls)), console_(console) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ConsoleRunGuard::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSessionWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  // Top-level and never shown: a message-only window hears no broadcast.
  if (registered)
    window_ = CreateWindowExW(0, kSessionWindowClass, L"ta-verup-cli", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ends_.must_wait = [this] { return must_wait_; };
}

ConsoleRunGuard::~ConsoleRunGuard() {
  Update(false, false);
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void ConsoleRunGuard::Update(bool under_way, bool abort_refused) {
  power_.SetUnderWay(under_way);
  must_wait_ = under_way && abort_refused;
  GreyClose(must_wait_);
  // The reason the system shows beside a log-off it was refused.
  if (window_ != nullptr && must_wait_ != reason_shown_) {
    if (must_wait_)
      ShutdownBlockReasonCreate(window_, Utf8ToWide(texts::kRunUnderWayReason).c_str());
    else
      ShutdownBlockReasonDestroy(window_);
    reason_shown_ = must_wait_;
  }
}

void ConsoleRunGuard::SetEndings(std::function<void()> session_ends, std::function<void()> sleeps) {
  ends_.session_ends = std::move(session_ends);
  ends_.sleeps = std::move(sleeps);
}

LRESULT CALLBACK ConsoleRunGuard::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ConsoleRunGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr)
    if (const std::optional<LRESULT> answer = AnswerSessionMessage(msg, wp, self->ends_)) return *answer;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void ConsoleRunGuard::GreyClose(bool grey) {
  if (grey == greyed_ || console_ == nullptr) return;
  const HMENU menu = GetSystemMenu(console_, FALSE);
  if (menu == nullptr) return;
  EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (grey ? MF_GRAYED : MF_ENABLED));
  DrawMenuBar(console_);
  greyed_ = grey;
}

bool PseudoConsole() {
  // Windows Terminal says so in its environment; the pseudo console of any
  // other terminal has a stand-in window of this class.
  if (GetEnvironmentVariableW(L"WT_SESSION", nullptr, 0) > 0) return true;
  const HWND console = GetConsoleWindow();
  if (console == nullptr) return false;
  wchar_t cls[64] = {};
  GetClassNameW(console, cls, 64);
  return std::wstring(cls) == L"PseudoConsoleWindow";
}

// ---------------------------------------------------------------- arguments

std::vector<std::string> CommandLineArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  return args;
}

std::string InterruptHelp() { return kInterruptHelpWin32; }
std::string PortNameKinds() { return kPortNameKindsWin32; }
std::string PortNamesHelp() { return kPortNamesHelpWin32; }

}  // namespace tav::cli
