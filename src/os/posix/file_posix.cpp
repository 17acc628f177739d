// Files and text conversion on a POSIX system.
#include "os/file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tav {
namespace {

[[noreturn]] void ThrowErrno(int err) {
  if (err == EACCES || err == EPERM) throw EInOutError(kTextAccessDenied);
  throw EInOutError(std::strerror(err));
}

}  // namespace

void BinaryFile::Open(const std::string& path) {
  Close();
  // No O_CREAT: the file is opened only if it exists. O_NONBLOCK: a named
  // pipe must not hold the open until someone writes to it (regular files
  // read the same either way).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowErrno(errno);
  handle_ = fd;
}

void BinaryFile::Close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

std::int64_t BinaryFile::Size() const {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) ThrowErrno(errno);
  return st.st_size;
}

FileKind BinaryFile::Kind() const {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) ThrowErrno(errno);
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(st.st_mode)) return FileKind::Fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::Device;
  if (S_ISSOCK(st.st_mode)) return FileKind::Socket;
  return FileKind::Other;
}

void BinaryFile::Seek(std::int64_t position) {
  if (lseek(static_cast<int>(handle_), position, SEEK_SET) < 0) ThrowErrno(errno);
}

int BinaryFile::Read(std::uint8_t* data, int count) {
  int total = 0;
  while (total < count) {
    const ssize_t n = ::read(static_cast<int>(handle_), data + total, static_cast<std::size_t>(count - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileNamePart(const std::string& path) {
  const auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string AnsiToUtf8(const std::string& bytes) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) return bytes;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::vector<char> in(bytes.begin(), bytes.end());
    std::vector<char> out(bytes.size() * 4 + 4);
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc != static_cast<std::size_t>(-1) && il == 0) return std::string(out.data(), op);
  }
  return Latin1ToUtf8(bytes);
}

}  // namespace tav
