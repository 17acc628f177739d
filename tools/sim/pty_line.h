// The TA's line in real time on a pseudo-terminal: a stable symbolic link
// names the slave side; the TA reads and writes the master side. A USB-like
// restart removes the link and the terminal and later makes a new pair at
// the same link path. Optionally reads no faster than the line would carry.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "sim/real_time.h"
#include "sim/ta_model.h"
#include "sim/usb_tree.h"

namespace tav::sim {

class PtyLine : public TaLine {
 public:
  // `pace_baud` > 0: take at most baud/10 bytes a second from the host.
  PtyLine(std::string link, int pace_baud);
  ~PtyLine() override;
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Makes the first terminal and the link; throws std::runtime_error.
  void Start();
  // Serves `model` until `stop` is set (from a signal handler: call Wake too).
  void Run(TaModel& model, const volatile std::sig_atomic_t& stop);
  // Async-signal-safe.
  void Wake();

  const std::string& SlavePath() const { return slave_path_; }
  // Published as a USB device in `tree` instead of at the link: each time
  // the terminal comes back, under the lowest node free then (call before
  // Start).
  void PublishIn(UsbTree* tree) { tree_ = tree; }
  // Called with a line of news ("ready at ...", "gone") for the operator.
  void SetOnNews(std::function<void(const std::string&)> fn) { on_news_ = std::move(fn); }

  // TaLine
  Micros Now() const override;
  void After(Micros delay, std::function<void()> fn) override;
  void Send(std::string_view bytes) override;
  void SetModemLines(unsigned lines) override;  // a pseudo-terminal has none
  void SetPresent(bool present) override;

 private:
  void OpenTerminal();
  void CloseTerminal();
  void Flush();

  std::string link_;
  UsbTree* tree_ = nullptr;
  int pace_baud_;
  int master_ = -1;
  int slave_ = -1;  // held open, so the master never sees a hang-up between host opens
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::string out_;
  Micros credit_{0};  // pacing: when the next byte may be taken
  RealTime clock_;
  std::function<void(const std::string&)> on_news_;
};

}  // namespace tav::sim
