// Watches a scenario's line during the transfer: every write the program
// handed to the port while the TA's loader listened (header and payload),
// with what still waited in the port then; every byte the loader took,
// when it arrived and how many bytes were still queued at the port behind
// it; and the modem-line changes the TA made.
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
  struct Handover {
    Micros at;
    int earlier;  // bytes that still waited in the port, unsent
    int size;
  };

  TransferProbe(sim::InProcessTa& ta, SimSerialDevice& device) : ta_(ta), device_(device) {
    ta_.SetOnTranscript([this](const sim::TranscriptEntry& e) { Heard(e); });
    device_.SetOnWrite([this](int queued_before, int count) {
      if (Listening()) handovers_.push_back({device_.Loop().Now(), queued_before, count});
    });
  }
  ~TransferProbe() {
    ta_.SetOnTranscript(nullptr);
    device_.SetOnWrite(nullptr);
  }
  TransferProbe(const TransferProbe&) = delete;
  TransferProbe& operator=(const TransferProbe&) = delete;

  const std::vector<Byte>& Bytes() const { return bytes_; }
  // Times at which the TA changed its modem lines, in order.
  const std::vector<Micros>& LineChanges() const { return line_changes_; }

  // The writes handed to the port (the header is the first).
  const std::vector<Handover>& Handovers() const { return handovers_; }
  // The writes as the loader took them, as far as it took them.
  std::vector<Write> Writes() const {
    std::vector<Write> out;
    std::size_t from = 0;
    for (const Handover& h : handovers_) {
      if (from >= bytes_.size()) break;
      const std::size_t last = std::min(from + static_cast<std::size_t>(h.size), bytes_.size()) - 1;
      out.push_back({bytes_[from].at, bytes_[last].at, static_cast<int>(last + 1 - from)});
      from = last + 1;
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
  bool Listening() const {
    const auto state = ta_.State();
    return state == sim::TaState::AwaitHeader || state == sim::TaState::Loading;
  }
  void Heard(const sim::TranscriptEntry& e) {
    if (e.dir == sim::Dir::Event && e.bytes.rfind("modem lines:", 0) == 0) line_changes_.push_back(e.time);
    if (e.dir != sim::Dir::ToTa) return;
    if (!Listening()) return;
    // The device hands the peer one byte at a time, after taking it off the queue.
    const int queued = device_.IsOpen() && device_.Present() ? device_.Queued() : 0;
    for (std::size_t i = 0; i < e.bytes.size(); ++i) bytes_.push_back({e.time, queued});
  }

  sim::InProcessTa& ta_;
  SimSerialDevice& device_;
  std::vector<Byte> bytes_;
  std::vector<Handover> handovers_;
  std::vector<Micros> line_changes_;
};

}  // namespace tav::test
