// A scripted TA for tests of the link and the engine: it answers given
// commands with given pieces at given delays, and keeps what it heard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_serial.h"

namespace tav::test {

struct Piece {
  Micros after;       // from the moment the command's last byte was heard
  std::string bytes;  // sent to the host in one go
};

class ScriptPeer : public SimLinePeer {
 public:
  explicit ScriptPeer(SimSerialDevice& device);
  ~ScriptPeer() override;

  // Every time the host has sent `command` (it ends what was heard since
  // the last matched command), the pieces follow at their delays.
  void On(std::string command, std::vector<Piece> pieces);
  // Sends `bytes` at `after` from now, whatever the host sends.
  void SayAfter(Micros after, std::string bytes);
  // Sends `bytes` every `period`, `count` times, the first one `period` from now.
  void Chatter(Micros period, int count, std::string bytes);

  // All bytes heard, and the lines (each up to and including its CR) with
  // the time their last byte was heard.
  std::string heard;
  struct Line {
    std::string text;
    Micros at;
  };
  std::vector<Line> lines;
  int opens = 0;
  int closes = 0;
  // Called with each line as its CR is heard (after it is recorded).
  std::function<void(const std::string&)> on_line;

  void OnHostOpened(int baud) override;
  void OnHostClosed() override;
  void OnHostBytes(const std::uint8_t* data, std::size_t count) override;

 private:
  struct Rule {
    std::string command;
    std::vector<Piece> pieces;
  };
  void Send(Micros after, std::string bytes);

  SimSerialDevice& device_;
  std::vector<Rule> rules_;
  std::string since_match_;
  std::string line_;
  // Pieces scheduled before the host closed the port are not sent after
  // it reopens.
  std::uint64_t session_ = 0;
};

}  // namespace tav::test
