/*
 * Writes UTF-8 text to a Windows handle, as UTF-16 to a console and in a code page to anything
 * else. Win32OutBuf gathers stream output in pending_ and passes it to WriteOut once 4096 bytes
 * are there, on a flush and on destruction. ConsoleEscapes is separate: it switches on a console's
 * escape sequences for its own lifetime.
 */
#include "app/cli/win32_console.h"

#include "os/win32/win32_text.h"

namespace tav::cli {
namespace {

// Bytes at the end of `s` that begin a UTF-8 sequence not yet complete.
std::size_t IncompleteTail(const std::string& s) {
  const std::size_t n = s.size();
  // A UTF-8 sequence has at most four bytes, so an unfinished one has at most three.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // For a tail E3 81, the lead byte is found at back = 2 and needs 3 bytes, so 2 are held back;
    // with E3 81 82, back is 3 and nothing is.
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool IsConsoleHandle(DWORD which) {
  DWORD mode = 0;
  const HANDLE h = GetStdHandle(which);
  // GetConsoleMode fails for a pipe or a file, which is what tells them from a console.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

ConsoleEscapes::ConsoleEscapes(DWORD which) : handle_(GetStdHandle(which)) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || !GetConsoleMode(handle_, &mode_)) return;
  taken_ = (mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  // changed_ is set only if this object switched the bit on, so the destructor leaves a console
  // that already had it alone.
  if (!taken_) changed_ = taken_ = SetConsoleMode(handle_, mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

ConsoleEscapes::~ConsoleEscapes() {
  if (changed_) SetConsoleMode(handle_, mode_);
}

// GetConsoleOutputCP gives 0 when the process has no console; the text then stays UTF-8.
UINT PipeCodePage(UINT console_cp) { return console_cp != 0 ? console_cp : CP_UTF8; }

std::string InCodePage(const std::string& text, UINT code_page) {
  if (code_page == CP_UTF8 || text.empty()) return text;
  const std::wstring wide = Utf8ToWide(text);
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  // Text that cannot be converted goes out as UTF-8 rather than being lost.
  if (n <= 0) return text;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Win32OutBuf::Win32OutBuf(DWORD which)
    : handle_(GetStdHandle(which)), console_(IsConsoleHandle(which)), code_page_(PipeCodePage(GetConsoleOutputCP())) {}

Win32OutBuf::Win32OutBuf(HANDLE handle, UINT code_page) : handle_(handle), code_page_(code_page) {}

Win32OutBuf::~Win32OutBuf() { WriteOut(true); }

Win32OutBuf::int_type Win32OutBuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  if (pending_.size() >= 4096) WriteOut(false);
  // not_eof keeps a call with eof, which adds no character, from looking like a failure.
  return traits_type::not_eof(c);
}

std::streamsize Win32OutBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.size() >= 4096) WriteOut(false);
  return n;
}

// An unfinished character stays in pending_ over a flush, until its other bytes arrive or the
// destructor writes it as it is.
int Win32OutBuf::sync() {
  WriteOut(false);
  return 0;
}

void Win32OutBuf::WriteOut(bool everything) {
  // With nowhere to write, the text is dropped so that pending_ does not grow for the whole run.
  if (pending_.empty() || handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
    pending_.clear();
    return;
  }
  const std::size_t keep = everything ? 0 : IncompleteTail(pending_);
  const std::string text = pending_.substr(0, pending_.size() - keep);
  // Taken out before the write, so text whose write fails is not tried again.
  pending_.erase(0, pending_.size() - keep);
  if (text.empty()) return;
  if (console_) {
    const std::wstring wide = Utf8ToWide(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      // Stopping on n == 0 keeps a call that writes nothing from looping forever.
      if (!WriteConsoleW(handle_, wide.data() + done, chunk, &n, nullptr) || n == 0) return;
      done += n;
    }
    return;
  }
  const std::string bytes = InCodePage(text, code_page_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    // A reader that went away: the write fails and the run goes on.
    if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
      return;
    done += n;
  }
}

}  // namespace tav::cli
