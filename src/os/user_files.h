// Files of the user's own: where a program keeps its state, and writing a
// file so that a crash or a full disk never leaves half of it behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav {

// The user's folder for state that outlives a run: $XDG_STATE_HOME (when
// absolute), else ~/.local/state; %LOCALAPPDATA% on Windows. Empty when the
// environment names none.
std::string UserStateFolder();

// The user's folder for files that live as long as the log-on (locks, a
// socket): $XDG_RUNTIME_DIR when it is an absolute directory of the user's
// own, else /tmp/runtime-<user>, made for the user alone (0700). Empty when
// neither can be had (`why` then says why), and on Windows, whose named
// objects do that work.
std::string UserRuntimeFolder(std::string* why = nullptr);

// `folder` and `name` joined with the system's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// Creates `folder` and any missing parents; what is created is readable by
// the user only. Throws EInOutError.
void MakeUserFolder(const std::string& folder);

// Writes `bytes` to a new file beside `path`, flushes it to the disk and
// renames it over `path`: readers see the old file or the whole new one.
// A file this creates is readable and writable by the user only. Throws
// EInOutError; nothing is left behind then.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// A file the user named (an option's value): a new name or a regular file
// is written as WriteFileAtomically does; a symbolic link is followed, the
// file it leads to written and the link kept; a named pipe is written in
// place (the reader on its other end takes it), at once or not at all when
// nobody reads it; anything else (a device, a socket, a folder) is
// refused, never replaced by a file. Throws EInOutError naming `path`.
void WriteNamedFile(const std::string& path, const std::string& bytes);

// The same, but a file already at `path` is kept as it is and the call
// returns false: two programs choosing the same new name at the same moment
// never overwrite each other's file.
bool WriteNewFileAtomically(const std::string& path, const std::string& bytes);

// A new file written in pieces as a program goes on (a run's record): each
// Append reaches the system at once, so that a program killed after it
// leaves what it wrote readable. Readable and writable by the user only.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  // Creates `path`; false when a file is there already. Throws EInOutError
  // for any other failure.
  bool Create(const std::string& path);
  // Throws EInOutError.
  void Append(const std::string& bytes);
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::string path_;
};

// Throws EInOutError unless `folder` itself (not where a link leads) is a
// folder of the user's own: a symbolic link (a junction on Windows) there
// is refused.
void RequireOwnFolder(const std::string& folder);

// Whether `path` itself is a regular file of the user's own that no one
// else may read or write (what this program's own files are).
bool IsOwnPrivateFile(const std::string& path);

// Names of the regular files in `folder` (none when it cannot be read).
std::vector<std::string> FileNamesIn(const std::string& folder);

// Removes the file; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace tav
