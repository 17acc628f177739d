// The user's files on Windows. %LOCALAPPDATA% belongs to the user: what is
// created in it inherits an access list that lets only the user (and the
// system's administrators) in.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "os/file.h"
#include "os/user_files.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

[[noreturn]] void Fail(const std::string& what, DWORD err) {
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
    throw EInOutError(Format(os_texts::kAccessDeniedTo, {{"denied", kTextAccessDenied}, {"path", what}}));
  throw EInOutError(Format(os_texts::kSystemError, {{"path", what}, {"error", SystemErrorText(err)}}));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string UserStateFolder() {
  const wchar_t* v = _wgetenv(L"LOCALAPPDATA");
  if (!v || !*v) return {};
  return WideToUtf8(v);
}

std::string UserRuntimeFolder(std::string* why) {
  if (why) *why = "no runtime folder on Windows";
  return {};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

void MakeUserFolder(const std::string& folder) {
  // Each level from the top down; a drive or a share that cannot be created
  // simply fails, and only the folder itself must exist in the end.
  DWORD last_error = ERROR_PATH_NOT_FOUND;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && !IsSeparator(folder[at])) continue;
    if (!CreateDirectoryW(Utf8ToWide(folder.substr(0, at)).c_str(), nullptr)) last_error = GetLastError();
  }
  const DWORD attrs = GetFileAttributesW(Utf8ToWide(folder).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) Fail(folder, last_error);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) Fail(folder, ERROR_DIRECTORY);
}

namespace {

// Writes the bytes beside `path` and moves them there; false when `replace`
// is off and `path` already exists.
bool Publish(const std::string& path, const std::string& bytes, bool replace) {
  static std::atomic<unsigned> serial{0};
  const std::string temp =
      path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
  const std::wstring wtemp = Utf8ToWide(temp);
  const HANDLE h = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(path, GetLastError());  // the file asked for, not the temporary name
  auto give_up = [&](DWORD err) {
    CloseHandle(h);
    DeleteFileW(wtemp.c_str());
    Fail(path, err);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) give_up(GetLastError());
    done += n;
  }
  if (!FlushFileBuffers(h)) give_up(GetLastError());
  CloseHandle(h);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(wtemp.c_str(), Utf8ToWide(path).c_str(), flags)) {
    const DWORD err = GetLastError();
    DeleteFileW(wtemp.c_str());
    if (!replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) return false;
    Fail(path, err);
  }
  return true;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& bytes) { Publish(path, bytes, true); }

bool WriteNewFileAtomically(const std::string& path, const std::string& bytes) {
  return Publish(path, bytes, false);
}

bool AppendFile::Create(const std::string& path) {
  Close();
  // Others may read it while it grows (a support person looking at a run).
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    Fail(path, err);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  path_ = path;
  return true;
}

void AppendFile::Append(const std::string& bytes) {
  if (handle_ == kNoHandle) return;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) Fail(path_, GetLastError());
    done += n;
  }
}

void AppendFile::Close() {
  if (handle_ == kNoHandle) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

namespace {

// A name Windows takes as a device in any folder ("NUL", "con.txt",
// "COM3"), or one in the device namespace ("\\.\COM12", a pipe).
bool NamesADevice(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  std::string name = path.substr(path.find_last_of("\\/:") == std::string::npos ? 0 : path.find_last_of("\\/:") + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
    return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

// Where a symbolic link (or junction) at `path` leads; `path` itself when
// it is none or cannot be followed.
std::string FollowLink(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= final_path.size()) return path;
  final_path.resize(n);
  return WideToUtf8(final_path);
}

}  // namespace

void WriteNamedFile(const std::string& path, const std::string& bytes) {
  // A move would fail or, worse, stand a file in a device's place; writing
  // into one may reach a serial port with a TA behind it. Not even opened.
  if (NamesADevice(path))
    throw EInOutError(Format(os_texts::kNotWrittenInto, {{"path", path}, {"kind", os_texts::kKindDevice}}));
  const std::string target = FollowLink(path);
  const DWORD attrs = GetFileAttributesW(Utf8ToWide(target).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
    throw EInOutError(Format(os_texts::kNotWrittenInto, {{"path", path}, {"kind", os_texts::kKindFolder}}));
  Publish(target, bytes, true);
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d{};
  const HANDLE f = FindFirstFileW(Utf8ToWide(JoinPath(folder, "*")).c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(WideToUtf8(d.cFileName));
  } while (FindNextFileW(f, &d));
  FindClose(f);
  return names;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != 0; }

void RequireOwnFolder(const std::string& folder) {
  const DWORD attrs = GetFileAttributesW(Utf8ToWide(folder).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) Fail(folder, GetLastError());
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) throw EInOutError(Format(os_texts::kFolderIsLink, {{"path", folder}}));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) Fail(folder, ERROR_DIRECTORY);
}

// The user's folders let only the user in (see above); what counts is that
// the name is a file of its own, not a link to one elsewhere.
bool IsOwnPrivateFile(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace tav
