#include "app/cli/json_reporter.h"

#include <cmath>
#include <cstdio>

#include "app/cli/terminal_ui.h"
#include "link/dialogue.h"

namespace tav::cli {

namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when it is none.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond Unicode are no text.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

const char* IconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return "error";
    case BoxIcon::Information: break;
  }
  return "information";
}

const char* AnsweredByName(AnsweredBy by) {
  switch (by) {
    case AnsweredBy::User: return "user";
    case AnsweredBy::YesOption: return "--yes";
    case AnsweredBy::NoTerminal: return "no_terminal";
    case AnsweredBy::Automatic: return "automatic";
    case AnsweredBy::EndOfInput: return "end_of_input";
  }
  return "user";
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

JsonObject::JsonObject(const std::string& event) : text_("{\"event\":" + JsonString(event)) {}

JsonObject& JsonObject::Add(const std::string& key, const std::string& text) {
  text_ += "," + JsonString(key) + ":" + JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, long long number) {
  text_ += "," + JsonString(key) + ":" + std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double number) {
  char n[32];
  std::snprintf(n, sizeof n, "%.1f", std::isfinite(number) ? number : 0.0);
  text_ += "," + JsonString(key) + ":" + n;
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool value) {
  text_ += "," + JsonString(key) + (value ? ":true" : ":false");
  return *this;
}

JsonObject& JsonObject::AddJson(const std::string& key, const std::string& json) {
  text_ += "," + JsonString(key) + ":" + json;
  return *this;
}

JsonObject& JsonObject::AddNull(const std::string& key) {
  text_ += "," + JsonString(key) + ":null";
  return *this;
}

void JsonReporter::Emit(const JsonObject& o) {
  if (!port_.empty()) {
    JsonObject with_port = o;
    json_ << with_port.Add("port", port_).Text() << '\n';
    json_.flush();
    return;
  }
  json_ << o.Text() << '\n';
  json_.flush();
}

void JsonReporter::StatusChanged(const StatusView& now, unsigned changes) {
  if (changes & (kStatusShown | kStatusWait | kStatusGauge | kStatusCaption | kStatusMessage)) elapsed_ = 0;
  JsonObject o("status");
  o.Add("caption", now.caption).Add("message", ToLines(now.message));
  if (!now.message_note.empty()) o.Add("note", now.message_note);
  if (now.wait_shown)
    o.Add("wait", ToLines(now.wait_line));
  else
    o.AddNull("wait");
  if (now.gauge_shown) {
    o.Add("gauge", now.percent);
    percent_ = now.percent;
  } else {
    o.AddNull("gauge");
    percent_ = -1;
  }
  Emit(o);
}

void JsonReporter::Progress(const ProgressView& p) {
  if (p.elapsed_seconds) Elapsed(*p.elapsed_seconds);
  if (p.percent == percent_) return;
  percent_ = p.percent;
  JsonObject o("progress");
  o.Add("percent", p.percent);
  if (p.rate) {
    o.Add("bytes_per_second", p.rate->bytes_per_second)
        .Add("rate_measured", p.rate->measured)
        .Add("seconds_left", static_cast<long long>((p.rate->left.count() + 999'999) / 1'000'000));
  }
  Emit(o);
}

void JsonReporter::Elapsed(int seconds) {
  if (seconds < elapsed_ + kElapsedEvery) return;
  elapsed_ = seconds - seconds % kElapsedEvery;
  Emit(JsonObject("elapsed").Add("seconds", elapsed_));
}

void JsonReporter::WaitElapsed(int seconds) { Elapsed(seconds); }

void JsonReporter::StatusHidden() {
  percent_ = -1;
  elapsed_ = 0;
  Emit(JsonObject("hidden"));
}

void JsonReporter::VersionDialog(const std::string& caption, const std::string& body) {
  context_ = "[" + caption + "]\n" + body;
}

void JsonReporter::BeforePrompt(const Question&) {
  if (!context_.empty()) console_.Out(context_);
  context_.clear();
}

void JsonReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  context_.clear();
  JsonObject o("question");
  o.Add("caption", q.caption).Add("text", ToLines(q.text));
  if (!q.ta_version.empty() || !q.image_version.empty())
    o.Add("ta_version", q.ta_version).Add("image_version", q.image_version);
  o.Add("answer", yes ? q.yes_word : q.no_word).Add("yes", yes).Add("by", AnsweredByName(by));
  Emit(o);
}

void JsonReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  const std::string shown = "[" + caption + "]\n" + ToLines(text) + (note.empty() ? "" : "\n" + note);
  // Errors stay where people look for them; other boxes only when a
  // question on the terminal follows them.
  if (icon == BoxIcon::Error)
    console_.Err(shown);
  else
    context_ = shown;
  JsonObject o("box");
  o.Add("caption", caption).Add("text", ToLines(text)).Add("icon", IconName(icon));
  if (!note.empty()) o.Add("note", note);
  Emit(o);
}

void JsonReporter::Notice(const std::string& text) { Emit(JsonObject("notice").Add("text", text)); }

void JsonReporter::Warning(const std::string& text) {
  console_.Err(text);
  Emit(JsonObject("warning").Add("text", text));
}

void JsonReporter::ImageReport(const ImageFacts& i) {
  char address[16];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(i.start_address));
  Emit(JsonObject("image")
           .Add("path", i.path)
           .Add("version", i.version)
           .Add("device_id", i.device_id)
           .Add("start_address", address)
           .Add("payload_size", static_cast<long long>(i.payload_size))
           .Add("announced_size", static_cast<long long>(i.announced_size))
           .Add("blocks", static_cast<long long>(i.blocks))
           .Add("block_size", dialogue::kBlockSize)
           .Add("baud", i.baud)
           .Add("transfer_seconds", static_cast<long long>((i.transfer_time.count() + 999'999) / 1'000'000)));
}

void JsonReporter::TaReport(const TaCheck& t) {
  Emit(JsonObject("ta")
           .Add("product", t.product)
           .Add("device_id", t.device_id)
           .Add("areas", t.areas)
           .Add("version", t.version)
           .Add("image_device_id", t.image_device_id)
           .Add("image_version", t.image_version)
           .Add("fits", t.fits));
}

void JsonReporter::SettingsKept(const std::string& path, bool asked_for) {
  Emit(JsonObject("settings_saved").Add("path", path).Add("requested", asked_for));
}

void JsonReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  console_.Err(SettingsNotKeptText(path, error, asked_for));
  Emit(JsonObject("settings_not_saved").Add("path", path).Add("error", error).Add("requested", asked_for));
}

void JsonReporter::Result(std::optional<RunResult> result, int exit_status) {
  Emit(JsonObject(port_.empty() ? "result" : "port_result")
           .Add("result", RunResultName(result))
           .Add("exit_status", exit_status));
}

}  // namespace tav::cli
