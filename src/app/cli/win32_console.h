// Standard output and error on Windows. Text to a console goes through
// WriteConsoleW as UTF-16, so Japanese shows whatever the console's code
// page is; to a pipe or a file it stays UTF-8, as on Linux.
#pragma once

#include <windows.h>

#include <streambuf>
#include <string>

namespace tav::cli {

class Win32OutBuf : public std::streambuf {
 public:
  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  explicit Win32OutBuf(DWORD which);
  Win32OutBuf(const Win32OutBuf&) = delete;
  Win32OutBuf& operator=(const Win32OutBuf&) = delete;
  ~Win32OutBuf() override;

  bool IsConsole() const { return console_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes what is complete; a UTF-8 sequence cut at the end waits for the rest.
  void WriteOut(bool everything);

  HANDLE handle_;
  bool console_ = false;
  std::string pending_;
};

// Whether a standard handle is a console (the terminal, in POSIX words).
bool IsConsoleHandle(DWORD which);

}  // namespace tav::cli
