#include "sim/ta_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/image_maker.h"

namespace tav::sim {

namespace {

constexpr std::string_view kGarbage = "\r\n\x7f\xfe#%& ~~ n0 r3ply ~~ \x1b[7m\x81\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// "E1", "V0Q1", ...: nothing but echo, quiet and verbose settings.
bool OnlyModes(const std::string& body) {
  if (body.empty() || body.size() % 2) return false;
  for (std::size_t i = 0; i < body.size(); i += 2)
    if ((body[i] != 'E' && body[i] != 'Q' && body[i] != 'V') || (body[i + 1] != '0' && body[i + 1] != '1')) return false;
  return true;
}

std::uint32_t BigEndian(std::string_view four) {
  std::uint32_t v = 0;
  for (char c : four) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  return out;
}

namespace {
std::string Escaped(std::string_view bytes) { return EscapeBytes(bytes); }
}  // namespace

const char* StepName(Step step) {
  switch (step) {
    case Step::ModeInit: return "mode-init";
    case Step::Identify: return "identify";
    case Step::VersionQuery: return "version";
    case Step::Settings: return "settings";
    case Step::Mlr: return "mlr";
    case Step::ModeAfterMlr: return "mode-after-mlr";
    case Step::UpdateRequest: return "update-request";
    case Step::FirstY: return "first-y";
    case Step::Erase: return "erase";
    case Step::Verdict: return "verdict";
    case Step::ModeAfterLoad: return "mode-after-load";
    case Step::VersionAfterLoad: return "version-after-load";
    case Step::Restore: return "restore";
    case Step::Other: return "other";
  }
  return "?";
}

const char* StateName(TaState state) {
  switch (state) {
    case TaState::Command: return "command";
    case TaState::Prompt: return "prompt";
    case TaState::ConfirmErase: return "confirm-erase";
    case TaState::Erasing: return "erasing";
    case TaState::AwaitHeader: return "await-header";
    case TaState::Loading: return "loading";
    case TaState::Verifying: return "verifying";
    case TaState::LoaderFailed: return "loader-failed";
    case TaState::LoaderIdle: return "loader-idle";
    case TaState::Restarting: return "restarting";
    case TaState::Gone: return "gone";
  }
  return "?";
}

Fault Fault::Replace(std::string bytes) {
  Fault f = Of(Kind::Replace);
  f.text = std::move(bytes);
  return f;
}
Fault Fault::SplitAt(std::size_t at, Micros gap) {
  Fault f = Of(Kind::Split);
  f.at = at;
  f.gap = gap;
  return f;
}
Fault Fault::Trickle(Micros gap) {
  Fault f = Of(Kind::Trickle);
  f.gap = gap;
  return f;
}
Fault Fault::Oversize(std::size_t more_than) {
  Fault f = Of(Kind::Oversize);
  f.size = more_than;
  return f;
}
Fault Fault::Chatter(Micros every, Micros duration, std::string text) {
  Fault f = Of(Kind::Chatter);
  f.gap = every;
  f.duration = duration;
  f.text = std::move(text);
  return f;
}
Fault Fault::Late(Micros by) {
  Fault f = Of(Kind::Late);
  f.gap = by;
  return f;
}

TaModel::TaModel(TaLine& line, TaConfig config) : line_(line), config_(std::move(config)) {
  modes_ = config_.power_on_modes;
  version_ = config_.version;
  // Its own settings, played back from a file saved earlier, are settings
  // too: a TA knows them before it has listed them.
  RememberListingLines(config_.settings_listing);
}

TaModel::~TaModel() = default;

// ---------------------------------------------------------------- plumbing

void TaModel::Note(Dir dir, std::string bytes) {
  transcript_.push_back({line_.Now(), dir, std::move(bytes)});
  if (on_transcript_) on_transcript_(transcript_.back());
}

void TaModel::Violation(std::string what) {
  Note(Dir::Event, "violation: " + what);
  violations_.push_back(std::move(what));
}

void TaModel::Schedule(Micros delay, std::function<void()> fn) {
  std::weak_ptr<char> alive = alive_;
  const std::uint64_t epoch = epoch_;
  line_.After(delay, [this, alive, epoch, fn = std::move(fn)] {
    if (alive.expired() || epoch != epoch_) return;
    fn();
  });
}

void TaModel::AfterAlways(Micros delay, std::function<void()> fn) {
  std::weak_ptr<char> alive = alive_;
  line_.After(delay, [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
}

void TaModel::SendPiece(const std::string& bytes) {
  if (!present_ || state_ == TaState::Restarting || state_ == TaState::Gone || bytes.empty()) return;
  Note(Dir::FromTa, bytes);
  line_.Send(bytes);
}

void TaModel::Take(Step step, std::string bytes) {
  commands_.push_back({line_.Now(), step, std::move(bytes)});
  ++occurrences_[step];
  if (step == Step::Restore) restored_.push_back(commands_.back().bytes);
  if (on_command_) on_command_(commands_.back());
  step_event_done_.resize(config_.line_events.size(), false);
  for (std::size_t i = 0; i < config_.line_events.size(); ++i) {
    if (step_event_done_[i] || config_.line_events[i].at_step != step) continue;
    step_event_done_[i] = true;
    FireLineEvent(config_.line_events[i]);
  }
}

std::string TaModel::Info(const std::string& text) const {
  if (modes_.verbose) return "\r\n" + text + "\r\n";
  return text + "\r\n";
}

std::string TaModel::Result(bool ok) const {
  if (modes_.quiet) return {};
  if (modes_.verbose) return ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
  return ok ? "0\r" : "4\r";
}

std::string TaModel::IdentityText() const {
  if (!config_.identity_text.empty()) return config_.identity_text;
  return "Product: ISDN TA " + config_.product_code + "\r\nFirm area : " +
         (config_.areas == FirmwareAreas::Two ? "1" : "0") + "\r\n\r\nID: " + config_.device_id;
}

// The command lines of a listing: what a playback may send back.
void TaModel::RememberListingLines(const std::string& listing) {
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\r', start);
    if (end == std::string::npos) end = listing.size();
    std::string l = listing.substr(start, end - start);
    const std::size_t at = l.find_first_not_of("\n \t");
    if (at != std::string::npos && l.size() >= at + 2 && Upper(l[at]) == 'A' && Upper(l[at + 1]) == 'T') {
      std::string body = l.substr(at + 2);
      if (std::find(listing_lines_.begin(), listing_lines_.end(), body) == listing_lines_.end())
        listing_lines_.push_back(body);
    }
    start = end + 1;
  }
}

std::string TaModel::ListingFor(const std::optional<Fault>& fault) {
  std::string listing = config_.settings_listing;
  if (fault && fault->kind == Fault::Kind::Oversize) {
    // More lines of the same kind, so that a listing this long still plays back.
    for (int k = 0; listing.size() <= fault->size; ++k) {
      listing += "ATS" + std::to_string(100 + k % 150) + "=" + std::to_string(k % 256) + "\r\n";
    }
  }
  RememberListingLines(listing);
  return listing;
}

std::optional<Fault> TaModel::FaultFor(Step step, const std::string& command) {
  std::optional<Fault> chosen;
  for (std::size_t i = 0; i < config_.faults.size(); ++i) {
    const auto& [s, f] = config_.faults[i];
    if (s != step) continue;
    if (!f.matching.empty() && command.find(f.matching) == std::string::npos) continue;
    const int hit = ++fault_hits_[i];
    if (!chosen && hit >= f.nth && (f.count == 0 || hit < f.nth + f.count)) chosen = f;
  }
  if (chosen) Note(Dir::Event, std::string("fault on ") + StepName(step));
  return chosen;
}

void TaModel::Reply(const std::optional<Fault>& fault, std::vector<Piece> pieces, std::size_t final_len) {
  if (pieces.empty()) return;
  const Micros first = pieces.front().at;
  if (fault) {
    using K = Fault::Kind;
    Piece& last = pieces.back();
    switch (fault->kind) {
      case K::Silence:
        pieces.clear();
        break;
      case K::Error:
        pieces = {{first, Result(false)}};
        break;
      case K::Garbage:
        pieces = {{first, std::string(kGarbage)}};
        break;
      case K::Replace:
        pieces = {{first, fault->text}};
        break;
      case K::Split: {
        const std::size_t at = std::min(fault->at, last.bytes.size());
        Piece rest{last.at + fault->gap, last.bytes.substr(at)};
        last.bytes.resize(at);
        pieces.push_back(std::move(rest));
        break;
      }
      case K::Trickle: {
        const Piece whole = last;
        pieces.pop_back();
        for (std::size_t i = 0; i < whole.bytes.size(); ++i)
          pieces.push_back({whole.at + fault->gap * static_cast<long>(i), whole.bytes.substr(i, 1)});
        break;
      }
      case K::Nuls:
        for (auto& p : pieces) {
          std::string with;
          for (std::size_t i = 0; i < p.bytes.size(); ++i) {
            with += p.bytes[i];
            if (i % 2 == 1) with += '\0';
          }
          p.bytes = with;
        }
        break;
      case K::Oversize: {
        const std::size_t keep = last.bytes.size() - std::min(final_len, last.bytes.size());
        std::string head = last.bytes.substr(0, keep);
        const std::string tail = last.bytes.substr(keep);
        for (int k = 1; head.size() + tail.size() <= fault->size; ++k) {
          char filler[64];
          std::snprintf(filler, sizeof filler, "Filler line %04d ..................................\r\n", k);
          head += filler;
        }
        last.bytes = head + tail;
        break;
      }
      case K::Chatter: {
        last.bytes.resize(last.bytes.size() - std::min(final_len, last.bytes.size()));
        const Micros start = config_.reply_delay + last.at + fault->gap;
        const Micros end = line_.Now() + start + fault->duration;
        Schedule(start, [this, f = *fault, end] { Chatter(f, end); });
        break;
      }
      case K::Late:
        for (auto& p : pieces) p.at += fault->gap;
        break;
    }
  }
  for (auto& p : pieces) {
    Schedule(config_.reply_delay + p.at, [this, bytes = std::move(p.bytes)] { SendPiece(bytes); });
  }
}

void TaModel::Chatter(const Fault& f, Micros end) {
  if (f.duration.count() > 0 && line_.Now() >= end) return;
  SendPiece(f.text);
  Schedule(f.gap, [this, f, end] { Chatter(f, end); });
}

// ---------------------------------------------------------------- host side

void TaModel::HostOpened() { Note(Dir::Event, "host opened the port"); }
void TaModel::HostClosed() { Note(Dir::Event, "host closed the port"); }

void TaModel::Receive(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  const Micros now = line_.Now();
  const std::string bytes(reinterpret_cast<const char*>(data), count);
  // A payload is noted in one entry; every byte keeps its own time below.
  if ((state_ == TaState::Loading) && !transcript_.empty() && transcript_.back().dir == Dir::ToTa) {
    transcript_.back().bytes += bytes;
    if (on_transcript_) on_transcript_({now, Dir::ToTa, bytes});
  } else {
    Note(Dir::ToTa, bytes);
  }
  for (std::size_t i = 0; i < count; ++i) {
    host_times_.push_back(now);
    const std::uint8_t c = data[i];
    switch (state_) {
      case TaState::Command: CommandByte(c); break;
      case TaState::Prompt:
      case TaState::ConfirmErase: PromptByte(c); break;
      case TaState::Erasing: Violation("byte " + Escaped(std::string(1, static_cast<char>(c))) + " while erasing"); break;
      case TaState::AwaitHeader:
      case TaState::Loading: LoaderByte(c); break;
      case TaState::Verifying: Violation("bytes after the payload"); break;
      case TaState::LoaderFailed:
      case TaState::LoaderIdle:
      case TaState::Restarting:
      case TaState::Gone: break;  // nobody listens
    }
  }
}

void TaModel::CommandByte(std::uint8_t c) {
  if (modes_.echo) SendPiece(std::string(1, static_cast<char>(c)));
  raw_ += static_cast<char>(c);
  if (c == '\r') {
    std::string line = std::move(line_buf_);
    line_buf_.clear();
    CommandLine(std::move(line));
    return;
  }
  line_buf_ += static_cast<char>(c);
  if (line_buf_.size() > 1024) {
    Violation("command line longer than 1024 bytes");
    line_buf_.clear();
    raw_.clear();
    SendPiece(Result(false));
  }
}

void TaModel::CommandLine(std::string line) {
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (Upper(line[i]) == 'A' && Upper(line[i + 1]) == 'T') {
      at = i;
      break;
    }
  }
  const std::string before = line.substr(0, std::min(at, line.size()));
  std::string junk;
  for (char ch : before)
    if (ch != '\n' && ch != ' ' && ch != '\t') junk += ch;
  if (at == std::string::npos) {
    // No command on this line: ignored (an empty line stays part of the next command).
    if (!junk.empty()) {
      Violation("line without AT: \"" + Escaped(line) + "\\r\"");
      raw_.clear();
    }
    return;
  }
  if (!junk.empty()) Violation("text before AT: \"" + Escaped(before) + "\"");
  std::string bytes = std::move(raw_);
  raw_.clear();
  const std::string body = line.substr(at + 2);

  Step step = Step::Other;
  enum class Act { Ok, Error, Identify, Version, Listing, Mlr, Vlup, Save, SetModes } act = Act::Error;
  if (body == "E0Q0V1\\Q3") {
    step = Step::ModeInit, act = Act::SetModes;
  } else if (body == "E0Q0V1") {
    step = last_restart_ == RestartReason::Mlr    ? Step::ModeAfterMlr
           : last_restart_ == RestartReason::Load ? Step::ModeAfterLoad
                                                  : Step::Other;
    act = Act::SetModes;
  } else if (body == "I3\\I1") {
    step = Step::Identify, act = Act::Identify;
  } else if (body == "\\I") {
    step = loaded_ ? Step::VersionAfterLoad : Step::VersionQuery, act = Act::Version;
  } else if (body == "&Vset") {
    step = Step::Settings, act = Act::Listing;
  } else if (body == "%MLR") {
    step = Step::Mlr;
    act = config_.areas == FirmwareAreas::Two ? Act::Mlr : Act::Error;
  } else if (body == "&Vlup") {
    step = Step::UpdateRequest;
    act = (config_.areas == FirmwareAreas::One || update_area_) ? Act::Vlup : Act::Error;
  } else if (body == "&W") {
    step = Step::Restore, act = Act::Save;
  } else if (body == "\\T99") {
    step = Step::Restore, act = Act::Ok;
  } else if (MatchesListing(body)) {
    step = Step::Restore, act = Act::SetModes;
  } else if (OnlyModes(body)) {
    act = Act::SetModes;
  } else if (body.empty()) {
    act = Act::Ok;
  }

  Take(step, bytes);
  const std::optional<Fault> fault = FaultFor(step, bytes);
  // An error reply means the command had no effect.
  const bool failed = act == Act::Error || (fault && fault->kind == Fault::Kind::Error);
  if (failed) {
    Reply(fault, {{Micros(0), Result(false)}}, 0);
    if (act == Act::Error) Note(Dir::Event, "unknown or refused command");
    return;
  }
  switch (act) {
    case Act::SetModes: ApplyModes(body); [[fallthrough]];
    case Act::Ok: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), r}}, r.size());
      break;
    }
    case Act::Save: {
      ++saves_;
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), r}}, r.size());
      break;
    }
    case Act::Identify: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), Info(IdentityText()) + r}}, r.size());
      break;
    }
    case Act::Version: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), Info(version_ + config_.version_suffix) + r}}, r.size());
      break;
    }
    case Act::Listing: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), ListingFor(fault) + r}}, r.size());
      break;
    }
    case Act::Mlr: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), r}}, r.size());
      Restart(RestartReason::Mlr, config_.reply_delay + config_.restart_delay);
      break;
    }
    case Act::Vlup: {
      const std::string r = Result(true);
      Reply(fault, {{Micros(0), Info("Version up? Y/N") + r}}, r.size());
      state_ = TaState::Prompt;
      break;
    }
    case Act::Error: break;
  }
}

bool TaModel::MatchesListing(const std::string& body) const {
  for (const auto& l : listing_lines_) {
    if (l.size() != body.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < l.size() && same; ++i) {
      if (l[i] == body[i]) continue;
      // The E, Q and V digits may have been changed on the way back.
      same = i > 0 && IsDigit(l[i]) && IsDigit(body[i]) && l[i - 1] == body[i - 1] &&
             (l[i - 1] == 'E' || l[i - 1] == 'Q' || l[i - 1] == 'V');
    }
    if (same) return true;
  }
  return false;
}

void TaModel::ApplyModes(const std::string& body) {
  std::size_t i = 0;
  auto digits = [&] {
    while (i < body.size() && IsDigit(body[i])) ++i;
  };
  while (i < body.size()) {
    const char c = body[i];
    if (c == '&' || c == '\\' || c == '%') {
      i += 2;
      digits();
    } else if (Upper(c) == 'S') {
      ++i;
      digits();
      if (i < body.size() && (body[i] == '=' || body[i] == '?')) ++i, digits();
    } else if ((c == 'E' || c == 'Q' || c == 'V') && i + 1 < body.size() && IsDigit(body[i + 1])) {
      const bool on = body[i + 1] != '0';
      if (c == 'E') modes_.echo = on;
      if (c == 'Q') modes_.quiet = on;
      if (c == 'V') modes_.verbose = on;
      i += 2;
      digits();
    } else {
      ++i;
      digits();
    }
  }
}

// ---------------------------------------------------------------- update mode

void TaModel::PromptByte(std::uint8_t c) {
  const std::string b(1, static_cast<char>(c));
  if (c == 'Y' || c == 'y') {
    if (state_ == TaState::Prompt) {
      Take(Step::FirstY, b);
      const std::optional<Fault> fault = FaultFor(Step::FirstY, b);
      if (fault && fault->kind == Fault::Kind::Error) {
        Reply(fault, {{Micros(0), Result(false)}}, 0);
        return;
      }
      Reply(fault, {{Micros(0), "\r\n" + config_.device_id + "\r\nErase? Y/N\r\n"}}, 0);
      state_ = TaState::ConfirmErase;
    } else {
      Take(Step::Erase, b);
      StartErase(FaultFor(Step::Erase, b));
    }
  } else if (c == 'N' || c == 'n') {
    Take(Step::Other, b);
    if (state_ == TaState::Prompt) {
      // The update declined: the TA goes on as it was.
      state_ = TaState::Command;
      Note(Dir::Event, "update declined, back to command mode");
      Reply(std::nullopt, {{Micros(0), Result(true)}}, 0);
    } else {
      // The erase declined: the loader keeps the program and idles.
      state_ = TaState::LoaderIdle;
      Note(Dir::Event, "erase declined, the loader idles");
    }
  } else {
    Violation("byte " + Escaped(b) + " at the " + (state_ == TaState::Prompt ? "update prompt" : "erase question"));
  }
}

void TaModel::StartErase(const std::optional<Fault>& fault) {
  if (fault && fault->kind == Fault::Kind::Error) {
    Reply(fault, {{Micros(0), Result(false)}}, 0);
    return;
  }
  state_ = TaState::Erasing;
  erased_ = true;
  Note(Dir::Event, "erase begins");
  std::vector<Piece> pieces;
  const int stars = std::max(0, config_.erase_stars);
  const Micros step = config_.erase_time / (stars + 1);
  for (int k = 1; k <= stars; ++k) pieces.push_back({step * k, "*"});
  pieces.push_back({config_.erase_time, "\r\nCOM\r\n"});
  // The loader listens from the end of the erase, whatever the line shows.
  Schedule(config_.reply_delay + config_.erase_time, [this] {
    state_ = TaState::AwaitHeader;
    header_.clear();
    Note(Dir::Event, "erase done, loader listening");
  });
  Reply(fault, std::move(pieces), 0);
}

void TaModel::LoaderByte(std::uint8_t c) {
  if (state_ == TaState::AwaitHeader) {
    header_ += static_cast<char>(c);
    if (header_.size() < 10) return;
    load_address_ = BigEndian(std::string_view(header_).substr(1, 4));
    announced_ = BigEndian(std::string_view(header_).substr(5, 4));
    header_valid_ = static_cast<std::uint8_t>(header_[0]) == 0x41 && header_[9] == '\r';
    char note[96];
    std::snprintf(note, sizeof note, "header: address %08X, size %u (%s)", static_cast<unsigned>(load_address_),
                  static_cast<unsigned>(announced_), header_valid_ ? "valid" : "malformed");
    Note(Dir::Event, note);
    if (!header_valid_) {
      Violation("malformed transfer header \"" + Escaped(header_) + "\"");
      state_ = TaState::LoaderFailed;
      ++loaderr_;
      Reply(std::nullopt, {{config_.verdict_delay, "\r\nLOADERR\r\n"}}, 0);
      return;
    }
    state_ = TaState::Loading;
    payload_.clear();
    payload_count_ = 0;
    sum_ = 0;
    tail_.clear();
    payload_expected_ = static_cast<std::uint64_t>(announced_) + 4;
    line_event_done_.assign(config_.line_events.size(), false);
    CheckLineEvents();
    return;
  }
  ++payload_count_;
  if (payload_.size() < config_.payload_limit) payload_ += static_cast<char>(c);
  if (payload_count_ <= announced_) {
    sum_ += c;
  } else {
    tail_ += static_cast<char>(c);
  }
  if (payload_count_ == payload_expected_) {
    PayloadComplete();
    return;
  }
  CheckLineEvents();
}

void TaModel::PayloadComplete() {
  state_ = TaState::Verifying;
  Note(Dir::Event, "payload complete: " + std::to_string(payload_count_) + " bytes");
  if (on_payload_) on_payload_(payload_);
  bool ok = true;
  if (config_.verify_sum && BigEndian(tail_) != sum_) {
    Note(Dir::Event, "the payload's sum does not add up");
    ok = false;
  }
  if (config_.expected_address && *config_.expected_address != load_address_) {
    Note(Dir::Event, "unexpected load address");
    ok = false;
  }
  std::optional<Fault> fault = FaultFor(Step::Verdict, {});
  if (fault && fault->kind == Fault::Kind::Error) ok = false, fault.reset();
  if (ok) {
    ++loadcom_;
    Reply(fault, {{config_.verdict_delay, "\r\nLOADCOM\r\n"}}, 0);
    Restart(RestartReason::Load, config_.reply_delay + config_.verdict_delay + config_.restart_delay);
  } else {
    ++loaderr_;
    Reply(fault, {{config_.verdict_delay, "\r\nLOADERR\r\n"}}, 0);
    Schedule(config_.reply_delay + config_.verdict_delay, [this] { state_ = TaState::LoaderFailed; });
  }
}

void TaModel::CheckLineEvents() {
  for (std::size_t i = 0; i < config_.line_events.size() && i < line_event_done_.size(); ++i) {
    const LineEvent& e = config_.line_events[i];
    if (line_event_done_[i] || e.at_step || payload_count_ < e.at_payload_byte) continue;
    line_event_done_[i] = true;
    FireLineEvent(e);
    if (e.kind == LineEvent::Kind::Vanish) return;
  }
}

void TaModel::FireLineEvent(const LineEvent& e) {
  if (e.kind == LineEvent::Kind::Vanish) {
    Note(Dir::Event, e.at_step ? std::string("device vanishes at ") + StepName(*e.at_step)
                               : "device vanishes at payload byte " + std::to_string(payload_count_));
    ++epoch_;
    state_ = TaState::Gone;
    present_ = false;
    line_.SetPresent(false);
    if (e.duration.count() > 0) Schedule(e.duration, [this] { ComeBack(RestartReason::Vanish); });
    return;
  }
  unsigned bit = 0;
  bool on = false;
  switch (e.kind) {
    case LineEvent::Kind::CtsOff: bit = kCts; break;
    case LineEvent::Kind::DsrOff: bit = kDsr; break;
    case LineEvent::Kind::DcdOn: bit = kDcd, on = true; break;
    case LineEvent::Kind::RingOn: bit = kRing, on = true; break;
    case LineEvent::Kind::Vanish: break;
  }
  SetModemLines(on ? (lines_ | bit) : (lines_ & ~bit));
  if (e.duration.count() > 0) {
    AfterAlways(e.duration, [this, bit, on] { SetModemLines(on ? (lines_ & ~bit) : (lines_ | bit)); });
  }
}

void TaModel::SetModemLines(unsigned lines) {
  lines_ = lines;
  char note[64];
  std::snprintf(note, sizeof note, "modem lines:%s%s%s%s", (lines & kCts) ? " CTS" : "", (lines & kDsr) ? " DSR" : "",
                (lines & kRing) ? " RI" : "", (lines & kDcd) ? " DCD" : "");
  Note(Dir::Event, note);
  line_.SetModemLines(lines);
}

// ---------------------------------------------------------------- restarts

void TaModel::Restart(RestartReason reason, Micros delay) {
  Schedule(delay, [this, reason] {
    ++epoch_;  // whatever was still to be said is lost
    ++restarts_;
    state_ = TaState::Restarting;
    line_buf_.clear();
    raw_.clear();
    if (config_.restart_kind == RestartKind::Usb) {
      Note(Dir::Event, "restart: the port vanishes");
      present_ = false;
      line_.SetPresent(false);
    } else {
      Note(Dir::Event, "restart: the TA is mute");
    }
    Schedule(config_.restart_time, [this, reason] { ComeBack(reason); });
  });
}

void TaModel::ComeBack(RestartReason reason) {
  ++epoch_;
  state_ = TaState::Command;
  modes_ = config_.power_on_modes;
  line_buf_.clear();
  raw_.clear();
  last_restart_ = reason;
  update_area_ = reason == RestartReason::Mlr;
  if (reason == RestartReason::Load) {
    loaded_ = true;
    erased_ = false;
    std::string v = config_.new_version;
    if (v.empty()) {
      const std::size_t at = payload_.substr(0, 64).find("FWVER");
      v = (at != std::string::npos && at + 9 <= payload_.size()) ? payload_.substr(at + 5, 4) : config_.version;
    }
    version_ = v;
  }
  if (!present_) {
    present_ = true;
    line_.SetPresent(true);
  }
  Note(Dir::Event, "running version " + version_);
  if (lines_ != (kCts | kDsr)) SetModemLines(kCts | kDsr);
}

void TaModel::PowerCycle() {
  ++restarts_;
  Note(Dir::Event, "power cycle");
  ComeBack(RestartReason::PowerCycle);
}

// ---------------------------------------------------------------- transcript

std::string TaModel::HostBytes() const {
  std::string out;
  for (const auto& e : transcript_)
    if (e.dir == Dir::ToTa) out += e.bytes;
  return out;
}

std::string TaModel::TaBytes() const {
  std::string out;
  for (const auto& e : transcript_)
    if (e.dir == Dir::FromTa) out += e.bytes;
  return out;
}

std::vector<std::string> TaModel::CommandTexts() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.bytes);
  return out;
}

std::string TaModel::Dump() const {
  std::string out;
  for (const auto& e : transcript_) {
    char t[32];
    std::snprintf(t, sizeof t, "%11.6f ", static_cast<double>(e.time.count()) / 1e6);
    out += t;
    switch (e.dir) {
      case Dir::ToTa:
        out += "H> \"" + Escaped(e.bytes.size() > 200 ? e.bytes.substr(0, 200) : e.bytes) + "\"";
        if (e.bytes.size() > 200) out += " ... (" + std::to_string(e.bytes.size()) + " bytes)";
        break;
      case Dir::FromTa: out += "T> \"" + Escaped(e.bytes) + "\""; break;
      case Dir::Event: out += "-- " + e.bytes; break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace tav::sim
