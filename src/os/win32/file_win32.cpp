// Files and text conversion on Windows: paths are UTF-8 inside the program
// and UTF-16 towards the system, so any file name the system holds opens.
#include <windows.h>

#include "os/file.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

[[noreturn]] void ThrowError(DWORD err) {
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) throw EInOutError(kTextAccessDenied);
  throw EInOutError(SystemErrorText(err));
}

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void BinaryFile::Open(const std::string& path) {
  Close();
  // OPEN_EXISTING: the file is opened only if it exists; others may go on
  // reading and writing it, and renaming or removing it, as on POSIX: what
  // this handle reads then stays the file that was opened.
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowError(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

void BinaryFile::Close() {
  if (handle_ != kNoHandle) CloseHandle(H(handle_));
  handle_ = kNoHandle;
}

std::int64_t BinaryFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(H(handle_), &size)) ThrowError(GetLastError());
  return size.QuadPart;
}

FileKind BinaryFile::Kind() const {
  SetLastError(NO_ERROR);
  switch (GetFileType(H(handle_))) {
    case FILE_TYPE_DISK: return FileKind::Regular;
    case FILE_TYPE_CHAR: return FileKind::Device;  // NUL, CON, a COM port
    case FILE_TYPE_PIPE: return FileKind::Fifo;
    default:
      if (GetLastError() != NO_ERROR) ThrowError(GetLastError());
      return FileKind::Other;
  }
}

void BinaryFile::Seek(std::int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN)) ThrowError(GetLastError());
}

int BinaryFile::Read(std::uint8_t* data, int count) {
  int total = 0;
  while (total < count) {
    DWORD n = 0;
    if (!ReadFile(H(handle_), data + total, static_cast<DWORD>(count - total), &n, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      ThrowError(err);
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FileNamePart(const std::string& path) {
  const auto pos = path.find_last_of("\\/:");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string AnsiToUtf8(const std::string& bytes) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) return bytes;
  // The Japanese ANSI code page, whatever the machine's own is: the TA and
  // the image speak it.
  constexpr UINT kCp932 = 932;
  const int n =
      MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return Latin1ToUtf8(bytes);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return WideToUtf8(wide);
}

}  // namespace tav
