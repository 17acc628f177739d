// What the fuzz targets share: the check that stops a run on a broken
// promise, one description of each target's input that both reads it from
// the fuzzer's bytes and writes seed inputs, scripted pieces of a TA's
// talk, and the whole window on virtual time with a simulated line.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/application.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "shell/main_form.h"
#include "shell/program.h"
#include "support/test_ui.h"

namespace tav::fuzz {

[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz: broken promise: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  __builtin_trap();
}

#define FUZZ_CHECK(cond)                                          \
  do {                                                            \
    if (!(cond)) ::tav::fuzz::Broken(#cond, __FILE__, __LINE__); \
  } while (0)

// ------------------------------------------------------------ input format
//
// Each target describes its input once, as a function template over an
// archive: Reader takes the values from the fuzzer's bytes, Writer makes the
// bytes that give given values back (for the seed corpus). The byte layout
// is FuzzedDataProvider's: strings from the front, numbers from the back.

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data, size) {}
  template <typename T>
  void Int(T& v, T min, T max) {
    v = p_.ConsumeIntegralInRange<T>(min, max);
  }
  void Bool(bool& b) { b = p_.ConsumeBool(); }
  void Str(std::string& s, std::size_t max) { s = p_.ConsumeRandomLengthString(max); }

 private:
  FuzzedDataProvider p_;
};

class Writer {
 public:
  template <typename T>
  void Int(T& v, T min, T max) {
    const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    const std::uint64_t r = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(min);
    int bytes = 0;
    for (std::size_t offset = 0; offset < sizeof(T) * CHAR_BIT && (range >> offset) > 0; offset += CHAR_BIT) ++bytes;
    // Taken from the end, most significant first.
    for (int i = bytes - 1; i >= 0; --i) back_.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
  }
  void Bool(bool& b) {
    std::uint8_t v = b ? 1 : 0;
    Int<std::uint8_t>(v, 0, 255);
  }
  void Str(std::string& s, std::size_t max) {
    const std::size_t n = std::min(s.size(), max);
    for (std::size_t i = 0; i < n; ++i) {
      front_.push_back(static_cast<std::uint8_t>(s[i]));
      if (s[i] == '\\') front_.push_back('\\');
    }
    if (n < max) {
      front_.push_back('\\');
      front_.push_back('.');
    }
  }
  std::string Bytes() const {
    std::string out(front_.begin(), front_.end());
    out.append(back_.rbegin(), back_.rend());
    return out;
  }

 private:
  std::vector<std::uint8_t> front_, back_;
};

// Pieces of what a TA says: each `delay_ms` after the one before (the first
// after the moment the script starts), its bytes `repeat` times over.
struct Piece {
  int delay_ms = 0;
  std::string bytes;
  int repeat = 1;
  std::string Sent() const {
    std::string s;
    for (int i = 0; i < repeat; ++i) s += bytes;
    return s;
  }
};

template <typename A>
void VisitPieces(A& a, std::vector<Piece>& pieces, int max_pieces, int max_delay_ms, std::size_t max_bytes,
                 int max_repeat) {
  int n = static_cast<int>(pieces.size());
  a.Int(n, 0, max_pieces);
  pieces.resize(static_cast<std::size_t>(n));
  for (Piece& p : pieces) {
    a.Int(p.delay_ms, 0, max_delay_ms);
    a.Str(p.bytes, max_bytes);
    a.Int(p.repeat, 1, max_repeat);
  }
}

// The bytes as the port hands them over: NULs are dropped on the line.
inline std::string WithoutNuls(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    if (c != '\0') out += c;
  return out;
}

inline bool Holds(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

// ------------------------------------------------------------ the device

// Between the port component and the simulated line: reads may be held to
// a few bytes at a time, or fail now and then, as a driver's may; every byte
// taken is kept with the time it was taken.
class FlakyDevice : public SerialDevice {
 public:
  FlakyDevice(SimSerialDevice& inner, VirtualLoop& loop) : inner_(inner), loop_(loop) {}

  int read_cap = 0;    // 0: a read takes what it asks for
  int fail_every = 0;  // 0: reads never fail; k: every k-th read reports failure

  std::string taken;
  Micros last_taken{-1};
  int failed_reads = 0;
  // Every write, with how many bytes had been taken when it was made.
  struct Written {
    std::string bytes;
    std::size_t taken_before;
  };
  std::vector<Written> writes;

  void Open(const std::string& port, int baud) override { inner_.Open(port, baud); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  void Purge(bool input, bool output) override { inner_.Purge(input, output); }
  int Write(const std::uint8_t* data, int count, Micros timeout) override {
    writes.push_back({std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)), taken.size()});
    return inner_.Write(data, count, timeout);
  }
  int Read(std::uint8_t* data, int count) override {
    ++reads_;
    if (fail_every > 0 && reads_ % fail_every == 0) {
      ++failed_reads;
      return -1;
    }
    if (read_cap > 0 && count > read_cap) count = read_cap;
    const int got = inner_.Read(data, count);
    if (got > 0) {
      taken.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(got));
      last_taken = loop_.Now();
    }
    return got;
  }
  int InputCount() override { return inner_.InputCount(); }
  int OutputCount() override { return inner_.OutputCount(); }
  unsigned Signals() override { return inner_.Signals(); }

 private:
  SimSerialDevice& inner_;
  VirtualLoop& loop_;
  long reads_ = 0;
};

// ------------------------------------------------------------ the rig

struct Rig {
  VirtualLoop loop;
  SimSerialDevice line{loop};
  FlakyDevice device{line, loop};
  TComPort port{device};
  test::TestUi ui{loop};
  Application app{loop, ui};
  std::unique_ptr<FormSet> windows;

  Rig() {
    windows = std::make_unique<FormSet>(app, port);
    ui.boxes.clear();
  }
  TMain_Form& main() { return windows->Main(); }

  // Sends the pieces to the host, the first `delay_ms` after now; returns
  // when each arrives (virtual time) with its bytes as the port takes them.
  std::vector<std::pair<Micros, std::string>> Schedule(const std::vector<Piece>& pieces) {
    std::vector<std::pair<Micros, std::string>> arrivals;
    Micros at = loop.Now();
    for (const Piece& p : pieces) {
      at += Ms(p.delay_ms);
      std::string bytes = p.Sent();
      arrivals.emplace_back(at, WithoutNuls(bytes));
      loop.ScheduleAt(at, [this, bytes = std::move(bytes)] { line.SendToHost(bytes); });
    }
    return arrivals;
  }
};

// With TAV_FUZZ_TRACE set, a target tells how each input went (to look
// into an input that broke a check).
inline bool Tracing() {
  static const bool on = std::getenv("TAV_FUZZ_TRACE") != nullptr;
  return on;
}

// ------------------------------------------------------------ seeds

// With TAV_FUZZ_SEEDS_TO set to a folder, a target writes its seed inputs
// there and ends; each must read back as the script it was made from.
template <typename Script, typename Visit>
void WriteSeedsIfAsked(const std::vector<std::pair<std::string, Script>>& seeds, Visit visit) {
  const char* dir = std::getenv("TAV_FUZZ_SEEDS_TO");
  if (!dir || !*dir) return;
  for (const auto& [name, script] : seeds) {
    Script s = script;
    Writer w;
    visit(w, s);
    const std::string bytes = w.Bytes();
    // Read back and written again, the seed must give the same bytes.
    Script back;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    visit(r, back);
    Writer again;
    visit(again, back);
    if (again.Bytes() != bytes) {
      std::fprintf(stderr, "fuzz: seed %s does not read back as written\n", name.c_str());
      std::exit(1);
    }
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz: cannot write seed %s into %s\n", name.c_str(), dir);
      std::exit(1);
    }
  }
  std::fprintf(stderr, "fuzz: %zu seeds written to %s\n", seeds.size(), dir);
  std::exit(0);
}

}  // namespace tav::fuzz

// The two entry points of a target whose input describes a `Script` of its
// namespace tav::fuzz, read by its Visit, run by its Run and seeded by its
// Seeds; `set_up` runs once before the first input.
#define TAV_FUZZ_TARGET(set_up)                                                        \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                 \
    using namespace tav::fuzz;                                                         \
    WriteSeedsIfAsked<Script>(Seeds(), [](auto& a, Script& s) { Visit(a, s); });       \
    set_up();                                                                          \
    return 0;                                                                          \
  }                                                                                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {  \
    using namespace tav::fuzz;                                                         \
    Script s;                                                                          \
    Reader in(data, size);                                                             \
    Visit(in, s);                                                                      \
    Run(s);                                                                            \
    return 0;                                                                          \
  }
