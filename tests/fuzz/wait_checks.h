// The promises of one wait (WaitResponse or WaitVerupPrompt) over the
// receive step, checked against what the line brought and when.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"

namespace tav::fuzz {

struct WaitRun {
  bool prompt = false;  // WaitVerupPrompt
  int n = 0;            // the silence limit, ms
  int start = 0;        // bytes the buffer held before the wait (all `filler`)
  char filler = 'p';
  Micros began{0}, ended{0};
  bool result = false;
  // A clear under the wait (a resend) starts the exchange again: the text
  // is then what was taken from `taken_from` on, and the exchange's whole
  // limit counts from `exchange_began`.
  std::size_t taken_from = 0;
  Micros exchange_began{-1};
  std::vector<std::pair<Micros, std::string>> arrivals;
};

// Looking again after a failed read waits this long at most.
inline constexpr Micros kRetrySlack = Ms(20);

inline void CheckWait(Rig& r, const WaitRun& w) {
  TMain_Form& m = r.main();
  const std::string& taken = r.device.taken;
  const int maxlen = m.Run.Link.Rbuf_maxlen;

  FUZZ_CHECK(m.Run.GuardsIntact());
  FUZZ_CHECK(m.Run.Link.Recv_cnt >= 0 && m.Run.Link.Recv_cnt <= maxlen);
  FUZZ_CHECK(m.Run.Link.Rbuf[m.Run.Link.Recv_cnt] == 0);
  FUZZ_CHECK(!m.Run.Link.Timer1.Enabled());

  // What was taken came off the line in order, and nothing else.
  std::string line;
  for (const auto& a : w.arrivals) line += a.second;
  FUZZ_CHECK(line.compare(0, taken.size(), taken) == 0);

  // Everything taken is appended until the buffer is full; the rest dropped.
  const std::string exchange = taken.substr(w.taken_from);
  const int kept = std::min(maxlen - w.start, static_cast<int>(exchange.size()));
  FUZZ_CHECK(m.Run.Link.Recv_cnt == w.start + kept);
  std::string text(static_cast<std::size_t>(w.start), w.filler);
  text.append(exchange, 0, static_cast<std::size_t>(kept));
  const bool emptied = m.Run.Link.Recv_cnt > 0 && m.Run.Link.Rbuf[0] == 0;
  if (m.Run.Link.Recv_cnt > 0) {
    FUZZ_CHECK(std::memcmp(m.Run.Link.Rbuf + 1, text.data() + 1, static_cast<std::size_t>(m.Run.Link.Recv_cnt - 1)) == 0);
    FUZZ_CHECK(emptied || m.Run.Link.Rbuf[0] == static_cast<std::uint8_t>(text[0]));
  }

  // The verdict follows the text.
  const bool ok = Holds(text, "\r\nOK\r\n"), error = Holds(text, "\r\nERROR\r\n");
  if (w.prompt) {
    FUZZ_CHECK(!emptied);
    FUZZ_CHECK(w.result == (Holds(text, "Version up? Y/N") || Holds(text, "RM620\r")));
  } else if (w.result) {
    FUZZ_CHECK(ok && !emptied);
  } else if (emptied) {
    FUZZ_CHECK(error && !ok);
  } else {
    FUZZ_CHECK(!ok && !error);
  }

  // A recognised reply ends the wait at the read that completed it; else
  // it ends by the silence limit after the last byte taken, or by the
  // limit of the whole exchange, whichever comes first.
  const Micros limit = m.Run.Link.OverallLimit(w.n);
  if (w.result || emptied) {
    FUZZ_CHECK(w.ended == r.device.last_taken);
  } else {
    const Micros base = std::max(w.began, r.device.last_taken);
    const Micros due = std::min(base + Ms(w.n), (w.exchange_began >= Micros(0) ? w.exchange_began : w.began) + limit);
    FUZZ_CHECK(w.ended >= due);
    FUZZ_CHECK(w.ended <= due + kRetrySlack);
  }

  // No byte is left behind in the port while the wait runs: whatever came
  // before its end was taken (unless reads failed).
  if (r.device.failed_reads == 0) {
    std::size_t before_end = 0;
    for (const auto& a : w.arrivals)
      if (a.first < w.ended) before_end += a.second.size();
    FUZZ_CHECK(taken.size() >= before_end);
  }
}

}  // namespace tav::fuzz
