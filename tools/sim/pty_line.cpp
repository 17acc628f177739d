#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tav::sim {

namespace {

std::runtime_error SysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PtyLine::PtyLine(std::string link, int pace_baud) : link_(std::move(link)), pace_baud_(pace_baud) {
  if (pipe(wake_) != 0) throw SysError("pipe");
  for (int fd : wake_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int fd : wake_) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

PtyLine::~PtyLine() {
  CloseTerminal();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void PtyLine::Start() { OpenTerminal(); }

void PtyLine::Wake() {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
}

Micros PtyLine::Now() const { return clock_.Now(); }

void PtyLine::After(Micros delay, std::function<void()> fn) {
  clock_.After(delay, std::move(fn));
}

void PtyLine::Send(std::string_view bytes) {
  if (master_ < 0) return;  // nobody to hear it
  out_.append(bytes);
  Flush();
}

void PtyLine::SetModemLines(unsigned) {}

void PtyLine::SetPresent(bool present) {
  if (present && master_ < 0) {
    OpenTerminal();
  } else if (!present && master_ >= 0) {
    CloseTerminal();
    if (on_news_) on_news_("gone: " + link_ + " removed");
  }
}

void PtyLine::OpenTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) throw SysError("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) throw SysError("grantpt/unlockpt");
  const char* name = ptsname(master_);
  if (!name) throw SysError("ptsname");
  slave_path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw SysError("open " + slave_path_);
  MakeRaw(slave_);
  MakeRaw(master_);

  if (tree_) {
    link_ = tree_->Publish(slave_path_);
    credit_ = Now();
    if (on_news_)
      on_news_("ready at " + link_ + (tree_->StableName().empty() ? "" : " " + tree_->StableName()) + " (" +
               slave_path_ + ")");
    return;
  }

  // Publish the slave under the stable name: a new link, renamed over the old.
  namespace fs = std::filesystem;
  const fs::path link(link_);
  std::error_code ec;
  if (link.has_parent_path()) fs::create_directories(link.parent_path(), ec);
  struct stat st{};
  if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    throw std::runtime_error(link_ + " exists and is not a symbolic link; not replacing it");
  const std::string tmp = link_ + ".new" + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(slave_path_.c_str(), tmp.c_str()) != 0) throw SysError("symlink " + tmp);
  if (rename(tmp.c_str(), link_.c_str()) != 0) {
    unlink(tmp.c_str());
    throw SysError("rename to " + link_);
  }
  credit_ = Now();
  if (on_news_) on_news_("ready at " + link_ + " (" + slave_path_ + ")");
}

void PtyLine::CloseTerminal() {
  if (master_ < 0) return;
  // Only our own link goes: it still names our terminal.
  std::error_code ec;
  if (tree_)
    tree_->Withdraw();
  else if (std::filesystem::read_symlink(link_, ec) == slave_path_)
    unlink(link_.c_str());
  close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  out_.clear();
}

void PtyLine::Flush() {
  while (master_ >= 0 && !out_.empty()) {
    const ssize_t n = write(master_, out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
    } else {
      if (n < 0 && errno == EINTR) continue;
      break;  // full: the rest goes when the master can take it
    }
  }
}

void PtyLine::Run(TaModel& model, const volatile std::sig_atomic_t& stop) {
  const Micros byte_time(pace_baud_ > 0 ? 10'000'000 / pace_baud_ : 0);
  std::vector<std::uint8_t> buf(4096);
  while (!stop) {
    // Timers that are due.
    clock_.RunDue(stop);
    if (stop) break;

    const Micros now = Now();
    Micros wait = Micros(-1);
    if (const auto due = clock_.NextDue()) wait = std::max(Micros(0), *due - now);
    bool may_read = master_ >= 0;
    if (may_read && pace_baud_ > 0 && credit_ > now) {
      may_read = false;
      const Micros until = credit_ - now;
      wait = wait.count() < 0 ? until : std::min(wait, until);
    }

    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, 0, 0}};
    nfds_t nfds = 1;
    if (master_ >= 0) {
      fds[1].events = static_cast<short>((may_read ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT));
      nfds = 2;
    }
    const int timeout_ms = wait.count() < 0 ? -1 : static_cast<int>((wait.count() + 999) / 1000);
    const int r = poll(fds, nfds, timeout_ms);
    if (r < 0 && errno != EINTR) throw SysError("poll");
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (nfds == 2 && master_ >= 0) {
      if (fds[1].revents & POLLOUT) Flush();
      if (fds[1].revents & POLLIN) {
        std::size_t want = buf.size();
        if (pace_baud_ > 0) {
          // A short burst at most, then one byte per byte time. The burst
          // spans poll's whole-millisecond sleeps, or the average pace
          // would fall well below the line's.
          const Micros t = Now();
          credit_ = std::max(credit_, t - std::max(byte_time * 4, Micros(2000)));
          want = std::min<std::size_t>(want, static_cast<std::size_t>((t - credit_) / byte_time) + 1);
        }
        const ssize_t n = read(master_, buf.data(), want);
        if (n > 0) {
          if (pace_baud_ > 0) credit_ += byte_time * n;
          model.Receive(buf.data(), static_cast<std::size_t>(n));
        }
      }
    }
  }
}

}  // namespace tav::sim
