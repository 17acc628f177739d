// Files and paths, the only OS knowledge the rest of the system needs.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "os/texts.h"

namespace tav {

// The platform's input/output error, with a text for the user.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a name opened as a file turned out to be.
enum class FileKind { Regular, Directory, Fifo, Device, Socket, Other };

// A file opened read-only (others may read and write it meanwhile), only if
// it exists, and without waiting: a named pipe without a writer opens at
// once (and reads as empty). Closed by Close or the destructor.
class BinaryFile {
 public:
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile() { Close(); }

  void Open(const std::string& path);  // throws EInOutError
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }
  std::int64_t Size() const;            // throws EInOutError
  FileKind Kind() const;                // throws EInOutError
  void Seek(std::int64_t position);     // throws EInOutError
  // Up to `count` bytes from the current position; fewer at the end.
  int Read(std::uint8_t* data, int count);  // throws EInOutError

 private:
  // A descriptor, or a HANDLE on Windows.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// A regular file exists at `path` (a folder does not count).
bool FileExists(const std::string& path);

// The file-name part of a path: everything after its last separator
// ("/"; "\\", "/" and ":" on Windows), or the whole text when there is none.
std::string FileNamePart(const std::string& path);

// 8-bit text from the TA or the image header, for showing to the user.
// Bytes are taken in the Japanese ANSI code page (CP932); what does not
// convert is shown byte by byte as Latin-1.
std::string AnsiToUtf8(const std::string& bytes);

// Bytes that are not CP932 text, shown one by one as Latin-1 (UTF-8 out).
std::string Latin1ToUtf8(const std::string& bytes);

// Texts for the input/output errors the user may see.

}  // namespace tav
