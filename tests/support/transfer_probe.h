// Watches a scenario's line during the transfer: every byte the TA's loader
// takes (header and payload), when it arrived and how many bytes were still
// queued at the port behind it, and the modem-line changes the TA made.
// From the queue depths the writes can be told apart: within one write the
// queue shrinks by one a byte, and a new write makes it grow again.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_serial.h"
#include "sim/in_process_ta.h"

namespace tav::test {

class TransferProbe {
 public:
  struct Byte {
    Micros at;
    int queued;  // bytes still in the port's output queue behind this one
  };
  struct Write {
    Micros first;  // arrival of its first byte at the TA
    Micros last;   // arrival of its last byte
    int size;
  };

  TransferProbe(sim::InProcessTa& ta, SimSerialDevice& device) : ta_(ta), device_(device) {
    ta_.SetOnTranscript([this](const sim::TranscriptEntry& e) { Heard(e); });
  }
  ~TransferProbe() { ta_.SetOnTranscript(nullptr); }
  TransferProbe(const TransferProbe&) = delete;
  TransferProbe& operator=(const TransferProbe&) = delete;

  const std::vector<Byte>& Bytes() const { return bytes_; }
  // Times at which the TA changed its modem lines, in order.
  const std::vector<Micros>& LineChanges() const { return line_changes_; }

  // The writes as the loader took them (the header is the first).
  std::vector<Write> Writes() const {
    std::vector<Write> out;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      if (i == 0 || bytes_[i].queued >= bytes_[i - 1].queued)
        out.push_back({bytes_[i].at, bytes_[i].at, bytes_[i].queued + 1});
      out.back().last = bytes_[i].at;
    }
    return out;
  }
  // The most bytes ever queued behind a byte the loader took.
  int MaxQueued() const {
    int m = 0;
    for (const auto& b : bytes_) m = std::max(m, b.queued);
    return m;
  }

 private:
  void Heard(const sim::TranscriptEntry& e) {
    if (e.dir == sim::Dir::Event && e.bytes.rfind("modem lines:", 0) == 0) line_changes_.push_back(e.time);
    if (e.dir != sim::Dir::ToTa) return;
    const auto state = ta_.State();
    if (state != sim::TaState::AwaitHeader && state != sim::TaState::Loading) return;
    // The device hands the peer one byte at a time, after taking it off the queue.
    const int queued = device_.IsOpen() && device_.Present() ? device_.Queued() : 0;
    for (std::size_t i = 0; i < e.bytes.size(); ++i) bytes_.push_back({e.time, queued});
  }

  sim::InProcessTa& ta_;
  SimSerialDevice& device_;
  std::vector<Byte> bytes_;
  std::vector<Micros> line_changes_;
};

}  // namespace tav::test
