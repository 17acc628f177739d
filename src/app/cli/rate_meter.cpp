#include "app/cli/rate_meter.h"

#include <algorithm>


namespace tav::cli {

void RateMeter::Start(std::int64_t total, int baud) {
  total_ = total;
  baud_ = baud > 0 ? baud : 115200;
  samples_.clear();
}

void RateMeter::Sample(Micros now, std::int64_t done) {
  if (!samples_.empty() && now < samples_.back().first) samples_.clear();  // a clock gone back: start afresh
  samples_.emplace_back(now, done);
  // One sample at or before the window's start is kept as its base.
  while (samples_.size() > 2 && samples_[1].first <= now - kWindow) samples_.pop_front();
}

TransferRate RateMeter::Rate() const {
  TransferRate r;
  const std::int64_t done = samples_.empty() ? 0 : samples_.back().second;
  const std::int64_t left = std::max<std::int64_t>(0, total_ - done);
  if (samples_.size() >= 2) {
    const auto& [t0, d0] = samples_.front();
    const auto& [t1, d1] = samples_.back();
    if (t1 - t0 >= kMinSpan && d1 > d0) {
      r.measured = true;
      r.bytes_per_second = static_cast<double>(d1 - d0) * 1e6 / static_cast<double>((t1 - t0).count());
      r.left = Micros(static_cast<std::int64_t>(static_cast<double>(left) * 1e6 / r.bytes_per_second));
      return r;
    }
  }
  // 8N1: ten bits a byte.
  r.bytes_per_second = baud_ / 10.0;
  r.left = Micros(left * 10 * 1'000'000 / baud_);
  return r;
}

}  // namespace tav::cli
