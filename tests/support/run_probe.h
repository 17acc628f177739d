// Looking into a scenario's run from outside: when the TA took which
// bytes, when it said what, and what the status dialog showed over time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sim/virtual_loop.h"
#include "shell/status.h"
#include "sim/ta_model.h"

namespace tav::test {

// When the TA took the first byte of command `i` (ta.Commands()[i]).
inline Micros CommandStart(const sim::TaModel& ta, std::size_t i) {
  const sim::HostCommand& c = ta.Commands().at(i);
  const std::string host = ta.HostBytes();
  const auto& times = ta.HostByteTimes();
  // The command's last byte arrived at c.time; find where it ends in the stream.
  for (std::size_t end = host.size(); end-- > 0;) {
    if (times[end] != c.time) continue;
    if (end + 1 >= c.bytes.size() && host.compare(end + 1 - c.bytes.size(), c.bytes.size(), c.bytes) == 0)
      return times[end + 1 - c.bytes.size()];
  }
  ADD_FAILURE() << "command " << i << " not found in the host bytes";
  return c.time;
}

// `actual` is `expected` give or take `slack` (bytes on the line take
// fractions of a millisecond each, rounded to whole microseconds).
inline ::testing::AssertionResult Near(Micros actual, Micros expected, Micros slack = Micros(1000)) {
  const Micros d = actual > expected ? actual - expected : expected - actual;
  if (d <= slack) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.count() << " us, expected " << expected.count() << " us +- "
                                       << slack.count();
}

// Indices of the commands of `step`, in order.
inline std::vector<std::size_t> CommandsOf(const sim::TaModel& ta, sim::Step step) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < ta.Commands().size(); ++i)
    if (ta.Commands()[i].step == step) out.push_back(i);
  return out;
}

// When the TA sent the first piece holding `text`, at or after `from`.
inline std::optional<Micros> PieceTime(const sim::TaModel& ta, std::string_view text, Micros from = Micros{0}) {
  for (const auto& e : ta.Transcript())
    if (e.dir == sim::Dir::FromTa && e.time >= from && e.bytes.find(text) != std::string::npos) return e.time;
  return std::nullopt;
}

// What the TA sent from `from` up to (not including) `to`.
inline std::string TaBytesBetween(const sim::TaModel& ta, Micros from, Micros to) {
  std::string out;
  for (const auto& e : ta.Transcript())
    if (e.dir == sim::Dir::FromTa && e.time >= from && e.time < to) out += e.bytes;
  return out;
}

// Times of the transcript's notes that start with `note`.
inline std::vector<Micros> EventTimes(const sim::TaModel& ta, std::string_view note, Micros from = Micros{0}) {
  std::vector<Micros> out;
  for (const auto& e : ta.Transcript())
    if (e.dir == sim::Dir::Event && e.time >= from && e.bytes.rfind(note, 0) == 0) out.push_back(e.time);
  return out;
}

// Every state the status dialog showed: caption, message line and gauge,
// with the time and whether the dialog was on screen.
class StatusLog {
 public:
  struct Shot {
    Micros at;
    bool visible;
    std::string caption;
    std::string message;
    bool gauge_visible;
    int gauge;
  };

  StatusLog(TStatusDlg& dlg, const VirtualLoop& loop) : dlg_(dlg), loop_(loop) {
    auto take = [this](Control&) { Take(); };
    subs_.push_back({&dlg_, dlg_.Subscribe(take)});
    subs_.push_back({&dlg_.Lb_msg, dlg_.Lb_msg.Subscribe(take)});
    subs_.push_back({&dlg_.Gauge1, dlg_.Gauge1.Subscribe(take)});
  }
  ~StatusLog() {
    for (auto& [c, id] : subs_) c->Unsubscribe(id);
  }
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;

  const std::vector<Shot>& Shots() const { return shots_; }
  bool EverShowed(std::string_view text) const {
    for (const auto& s : shots_)
      if (s.caption == text || s.message == text) return true;
    return false;
  }
  // Gauge values shown (on a visible gauge) while the caption was `caption`.
  std::vector<int> GaugeUnder(std::string_view caption) const {
    std::vector<int> out;
    for (const auto& s : shots_)
      if (s.caption == caption && s.gauge_visible && (out.empty() || out.back() != s.gauge)) out.push_back(s.gauge);
    return out;
  }

 private:
  void Take() {
    Shot s{loop_.Now(), dlg_.Visible(), dlg_.Caption(), dlg_.Lb_msg.Caption(), dlg_.Gauge1.Visible(),
           dlg_.Gauge1.Progress()};
    if (!shots_.empty()) {
      const Shot& b = shots_.back();
      if (b.visible == s.visible && b.caption == s.caption && b.message == s.message &&
          b.gauge_visible == s.gauge_visible && b.gauge == s.gauge)
        return;
    }
    shots_.push_back(std::move(s));
  }

  TStatusDlg& dlg_;
  const VirtualLoop& loop_;
  std::vector<std::pair<Control*, int>> subs_;
  std::vector<Shot> shots_;
};

}  // namespace tav::test
