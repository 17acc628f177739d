#include "sim/sim_serial.h"

#include <algorithm>

namespace tav {

void SimSerialDevice::RequireUsable() const {
  if (!open_) throw PortError(PortErrorKind::NotOpen, last_port_);
  if (!present_) throw PortError(PortErrorKind::Gone, last_port_ + ": the simulated device has gone");
}

void SimSerialDevice::SendToHost(std::string_view bytes) {
  if (!open_ || !present_) return;
  bool any = false;
  for (char c : bytes) {
    if (c == '\0') continue;
    in_.push_back(static_cast<std::uint8_t>(c));
    any = true;
  }
  if (!any) return;
  loop_.Wake();
  if (on_input_) on_input_();
}

void SimSerialDevice::SetSignals(unsigned signals) {
  signals_ = signals;
  ScheduleDrain();
}

void SimSerialDevice::SetPresent(bool present) {
  present_ = present;
  if (!present) ++generation_, draining_ = false;
  else ScheduleDrain();
}

void SimSerialDevice::Open(const std::string& port, int baud) {
  if (open_) return;
  last_port_ = port;
  if (!present_) {
    ++open_failures_;
    throw PortError(PortErrorKind::NotFound, port + ": no simulated device");
  }
  open_ = true;
  baud_ = baud;
  ++open_count_;
  in_.clear();
  ForgetOutput();
  if (peer_) peer_->OnHostOpened(baud);
}

void SimSerialDevice::Close() {
  if (!open_) return;
  open_ = false;
  in_.clear();
  ForgetOutput();
  ++generation_;
  draining_ = false;
  if (peer_) peer_->OnHostClosed();
}

void SimSerialDevice::Purge(bool input, bool output) {
  RequireUsable();
  if (input) in_.clear();
  if (output) ForgetOutput();
}

void SimSerialDevice::ForgetOutput() {
  out_.clear();
  transfers_.clear();
  written_total_ = drained_total_ = 0;
}

int SimSerialDevice::Write(const std::uint8_t* data, int count, Micros timeout) {
  RequireUsable();
  if (on_write_) on_write_(static_cast<int>(out_.size()), count);
  const Micros deadline = loop_.Now() + timeout;
  int taken = 0;
  while (taken < count) {
    const int room = out_capacity_ - static_cast<int>(out_.size());
    if (room > 0) {
      const int n = std::min(room, count - taken);
      out_.insert(out_.end(), data + taken, data + taken + n);
      taken += n;
      ScheduleDrain();
      continue;
    }
    if (loop_.Now() >= deadline) break;
    // The GUI thread is blocked in the write while the line drains.
    loop_.BlockUntil(deadline, [&] {
      return !open_ || !present_ || static_cast<int>(out_.size()) < out_capacity_;
    });
    RequireUsable();
  }
  if (taken > 0 && report_.kind == QueueReport::Kind::Transfers) {
    written_total_ += taken;
    transfers_.push_back({written_total_, taken, std::nullopt});
    NoteTakenTransfers();
  }
  if (during_write_) {
    during_write_(data, count);
    if (!open_) return 0;
  }
  return taken;
}

int SimSerialDevice::Read(std::uint8_t* data, int count) {
  RequireUsable();
  const int n = std::min<int>(count, static_cast<int>(in_.size()));
  std::copy_n(in_.begin(), n, data);
  in_.erase(in_.begin(), in_.begin() + n);
  return n;
}

int SimSerialDevice::InputCount() {
  RequireUsable();
  return static_cast<int>(in_.size());
}

int SimSerialDevice::OutputCount() {
  RequireUsable();
  switch (report_.kind) {
    case QueueReport::Kind::Bytes:
      return static_cast<int>(out_.size());
    case QueueReport::Kind::Hidden:
      return 0;
    case QueueReport::Kind::Transfers:
      break;
  }
  while (!transfers_.empty() && transfers_.front().done_at && *transfers_.front().done_at <= loop_.Now())
    transfers_.pop_front();
  int counted = 0;
  for (const Transfer& t : transfers_) counted += t.size;
  return counted;
}

void SimSerialDevice::NoteTakenTransfers() {
  // Transfers complete in order, each when the chip has room for its last byte.
  std::optional<Micros> before;
  for (Transfer& t : transfers_) {
    if (!t.done_at) {
      if (t.end > drained_total_ + report_.chip_buffer) break;
      Micros at = loop_.Now() + (report_.completion_delay ? report_.completion_delay() : Micros(0));
      if (before) at = std::max(at, *before);
      t.done_at = at;
    }
    before = t.done_at;
  }
}

unsigned SimSerialDevice::Signals() {
  RequireUsable();
  return signals_;
}

void SimSerialDevice::ScheduleDrain() {
  if (draining_ || !open_ || !present_ || out_.empty() || !(signals_ & csCTS)) return;
  draining_ = true;
  const std::int64_t total = 10'000'000 + carry_;
  carry_ = total % baud_;
  const std::uint64_t gen = generation_;
  loop_.ScheduleAfter(Micros(total / baud_), [this, gen] { DrainOne(gen); });
}

void SimSerialDevice::DrainOne(std::uint64_t generation) {
  if (generation != generation_) return;
  draining_ = false;
  if (!open_ || !present_ || out_.empty()) return;
  if (!(signals_ & csCTS)) return;  // held; SetSignals restarts the drain
  const std::uint8_t byte = out_.front();
  out_.pop_front();
  ++drained_total_;
  if (report_.kind == QueueReport::Kind::Transfers) NoteTakenTransfers();
  if (peer_) peer_->OnHostBytes(&byte, 1);
  ScheduleDrain();
}

}  // namespace tav
