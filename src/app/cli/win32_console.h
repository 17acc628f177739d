// Standard output and error on Windows. Text to a console goes through
// WriteConsoleW as UTF-16, so Japanese shows whatever the console's code
// page is. To a pipe or a file it is written in the console's output code
// page when the program has a console (the shell that reads the pipe,
// PowerShell 5.1 above all, decodes it so; `chcp 65001` makes it UTF-8),
// else in UTF-8, as on Linux; JSON is UTF-8 always.
#pragma once

#include <windows.h>

#include <streambuf>
#include <string>

namespace tav::cli {

class Win32OutBuf : public std::streambuf {
 public:
  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  explicit Win32OutBuf(DWORD which);
  // A pipe or file `handle` written in `code_page` (CP_UTF8: as it is).
  Win32OutBuf(HANDLE handle, UINT code_page);
  Win32OutBuf(const Win32OutBuf&) = delete;
  Win32OutBuf& operator=(const Win32OutBuf&) = delete;
  ~Win32OutBuf() override;

  bool IsConsole() const { return console_; }
  // UTF-8 whatever the console's code page (JSON's own encoding).
  void WriteUtf8() { code_page_ = CP_UTF8; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes what is complete; a UTF-8 sequence cut at the end waits for the rest.
  void WriteOut(bool everything);

  HANDLE handle_;
  bool console_ = false;
  UINT code_page_ = CP_UTF8;  // of a pipe or a file
  std::string pending_;
};

// Whether a standard handle is a console (the terminal, in POSIX words).
bool IsConsoleHandle(DWORD which);

// While it lives, the console behind a standard handle takes the escape
// sequences that move the cursor (Windows 10 and later); the console's own
// mode comes back when it goes.
class ConsoleEscapes {
 public:
  explicit ConsoleEscapes(DWORD which);
  ~ConsoleEscapes();
  ConsoleEscapes(const ConsoleEscapes&) = delete;
  ConsoleEscapes& operator=(const ConsoleEscapes&) = delete;
  bool Taken() const { return taken_; }

 private:
  HANDLE handle_;
  DWORD mode_ = 0;
  bool taken_ = false;
  bool changed_ = false;
};

// The code page text to a pipe or file is written in: the console's output
// code page when there is a console (`console_cp`, 0 when none), else UTF-8.
UINT PipeCodePage(UINT console_cp);

// UTF-8 `text` in `code_page`; a character it lacks becomes "?".
std::string InCodePage(const std::string& text, UINT code_page);

}  // namespace tav::cli
