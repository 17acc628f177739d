#include "support/script_peer.h"

namespace tav::test {

ScriptPeer::ScriptPeer(SimSerialDevice& device) : device_(device) { device_.SetPeer(this); }

ScriptPeer::~ScriptPeer() { device_.SetPeer(nullptr); }

void ScriptPeer::On(std::string command, std::vector<Piece> pieces) {
  rules_.push_back(Rule{std::move(command), std::move(pieces)});
}

void ScriptPeer::SayAfter(Micros after, std::string bytes) { Send(after, std::move(bytes)); }

void ScriptPeer::Chatter(Micros period, int count, std::string bytes) {
  for (int i = 1; i <= count; ++i) Send(period * i, bytes);
}

void ScriptPeer::Send(Micros after, std::string bytes) {
  const std::uint64_t session = session_;
  device_.Loop().ScheduleAfter(after, [this, session, bytes = std::move(bytes)] {
    if (session == session_) device_.SendToHost(bytes);
  });
}

void ScriptPeer::OnHostOpened(int) {
  ++opens;
  since_match_.clear();
  line_.clear();
}

void ScriptPeer::OnHostClosed() {
  ++closes;
  ++session_;
}

void ScriptPeer::OnHostBytes(const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(data[i]);
    heard.push_back(c);
    since_match_.push_back(c);
    line_.push_back(c);
    if (c == '\r') {
      lines.push_back(Line{line_, device_.Loop().Now()});
      line_.clear();
      if (on_line) on_line(lines.back().text);
    }
    for (const Rule& rule : rules_) {
      if (since_match_.size() < rule.command.size() ||
          since_match_.compare(since_match_.size() - rule.command.size(), rule.command.size(), rule.command) != 0)
        continue;
      since_match_.clear();
      for (const Piece& p : rule.pieces) Send(p.after, p.bytes);
      break;
    }
  }
}

}  // namespace tav::test
