// The transfer's rate as measured from its progress over the last seconds,
// and the time left at that rate; until enough is measured, the line's
// own speed stands in.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "app/cli/reporter.h"
#include "os/clock.h"

namespace tav::cli {

class RateMeter {
 public:
  // A new transfer of `total` bytes at `baud`.
  void Start(std::int64_t total, int baud);
  // `done` bytes have gone out by `now`.
  void Sample(Micros now, std::int64_t done);
  TransferRate Rate() const;

  // The rate is that of the last kWindow; it counts as measured once the
  // samples span kMinSpan.
  static constexpr Micros kWindow{5'000'000};
  static constexpr Micros kMinSpan{1'000'000};

 private:
  std::int64_t total_ = 0;
  int baud_ = 115200;
  std::deque<std::pair<Micros, std::int64_t>> samples_;
};

}  // namespace tav::cli
