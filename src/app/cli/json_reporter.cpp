/*
 * Turns the reporter's calls into JSON objects, which all leave through Emit, one flushed line
 * each. Status, progress and elapsed events share percent_ and elapsed_, which hold what was last
 * written, so that repeated values produce no line. Text for the person at the terminal takes a
 * separate way: errors and warnings go to the console at once, while other boxes and the version
 * dialog wait in context_ until a prompt needs them or an answer makes them obsolete.
 */
#include "app/cli/json_reporter.h"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/cli/terminal_ui.h"
#include "link/dialogue.h"

namespace tav::cli {

namespace {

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

Json ResultJson(const char* event, std::optional<RunResult> result, int exit_status) {
  return {{"event", event}, {"result", RunResultName(result)}, {"exit_status", exit_status}};
}

void JsonReporter::Emit(Json o) {
  // Added last, so "event" stays the first key; with no port set the key is absent.
  if (!port_.empty()) o["port"] = port_;
  json_ << JsonLine(std::move(o)) << '\n';
  // Without the flush a program reading a pipe would get the events late, in bursts.
  json_.flush();
}

void JsonReporter::StatusChanged(const StatusView& now, unsigned changes) {
  // Any of these changes starts the count of waited seconds anew, so the next elapsed event comes
  // at 10 s again.
  if (changes & (kStatusShown | kStatusWait | kStatusGauge | kStatusCaption | kStatusMessage)) elapsed_ = 0;
  Json o = {{"event", "status"}, {"caption", now.caption}, {"message", ToLines(now.message)}};
  if (!now.message_note.empty()) o["note"] = now.message_note;
  o["wait"] = now.wait_shown ? Json(ToLines(now.wait_line)) : Json(nullptr);
  // Remembered so that Progress does not repeat the value this status object carries; -1 stands
  // for no gauge and differs from every percentage.
  percent_ = now.gauge_shown ? now.percent : -1;
  o["gauge"] = now.gauge_shown ? Json(now.percent) : Json(nullptr);
  Emit(std::move(o));
}

void JsonReporter::Progress(const ProgressView& p) {
  // Comes before the percentage check: a transfer that stays on one value still reports its
  // waiting time.
  if (p.elapsed_seconds) Elapsed(*p.elapsed_seconds);
  // A new rate or time left alone writes nothing; both are sent only along with a changed
  // percentage.
  if (p.percent == percent_) return;
  percent_ = p.percent;
  Json o = {{"event", "progress"}, {"percent", p.percent}};
  if (p.rate) {
    o["bytes_per_second"] = OneDecimal(p.rate->bytes_per_second);
    o["rate_measured"] = p.rate->measured;
    // Rounded up to whole seconds: 1,200,000 microseconds left are written as 2, and 0 only when
    // nothing is left.
    o["seconds_left"] = static_cast<long long>((p.rate->left.count() + 999'999) / 1'000'000);
  }
  Emit(std::move(o));
}

void JsonReporter::Elapsed(int seconds) {
  if (seconds < elapsed_ + kElapsedEvery) return;
  // Kept on a multiple of ten even when calls come late: a first call at 27 writes 20, and the
  // next event is due at 30.
  elapsed_ = seconds - seconds % kElapsedEvery;
  Emit({{"event", "elapsed"}, {"seconds", elapsed_}});
}

void JsonReporter::WaitElapsed(int seconds) { Elapsed(seconds); }

void JsonReporter::StatusHidden() {
  // Forgetting the value lets a later dialog report its first percentage even if it equals the
  // last one written here.
  percent_ = -1;
  elapsed_ = 0;
  Emit({{"event", "hidden"}});
}

void JsonReporter::VersionDialog(const std::string& caption, const std::string& body) {
  // Only held here; BeforePrompt shows it if somebody is really asked. A later dialog or non-error
  // box replaces it.
  context_ = "[" + caption + "]\n" + body;
}

void JsonReporter::BeforePrompt(const Question&) {
  if (!context_.empty()) console_.Out(context_);
  context_.clear();
}

void JsonReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  // A question answered without a prompt leaves its context unshown; dropped here, it cannot
  // appear before a later, unrelated question.
  context_.clear();
  Json o = {{"event", "question"}, {"caption", q.caption}, {"text", ToLines(q.text)}};
  // Both versions are written as soon as one is known, so an empty string beside a filled one
  // means that side has none.
  if (!q.ta_version.empty() || !q.image_version.empty()) {
    o["ta_version"] = q.ta_version;
    o["image_version"] = q.image_version;
  }
  o["answer"] = yes ? q.yes_word : q.no_word;
  o["yes"] = yes;
  o["by"] = AnsweredByName(by);
  Emit(std::move(o));
}

void JsonReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  const std::string shown = "[" + caption + "]\n" + ToLines(text) + (note.empty() ? "" : "\n" + note);
  // Errors stay where people look for them; other boxes only when a
  // question on the terminal follows them.
  if (icon == BoxIcon::Error)
    console_.Err(shown);
  else
    context_ = shown;
  Json o = {{"event", "box"}, {"caption", caption}, {"text", ToLines(text)}, {"icon", IconName(icon)}};
  if (!note.empty()) o["note"] = note;
  Emit(std::move(o));
}

void JsonReporter::Notice(const std::string& text) { Emit({{"event", "notice"}, {"text", text}}); }

void JsonReporter::Warning(const std::string& text) {
  console_.Err(text);
  Emit({{"event", "warning"}, {"text", text}});
}

void JsonReporter::ImageReport(const ImageFacts& i) {
  char address[16];
  // A string, since a JSON number would lose the leading zeros: 0x8000 becomes "00008000". Eight
  // digits and the terminator fit the buffer.
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(i.start_address));
  Emit({{"event", "image"},
        {"path", i.path},
        {"version", i.version},
        {"device_id", i.device_id},
        {"start_address", address},
        {"payload_size", i.payload_size},
        {"announced_size", i.announced_size},
        {"blocks", i.blocks},
        {"block_size", dialogue::kBlockSize},
        {"baud", i.baud},
        {"transfer_seconds", (i.transfer_time.count() + 999'999) / 1'000'000}});
}

void JsonReporter::TaReport(const TaCheck& t) {
  Emit({{"event", "ta"},
        {"product", t.product},
        {"device_id", t.device_id},
        {"areas", t.areas},
        {"version", t.version},
        {"image_device_id", t.image_device_id},
        {"image_version", t.image_version},
        {"fits", t.fits}});
}

void JsonReporter::SettingsKept(const std::string& path, bool asked_for) {
  Emit({{"event", "settings_saved"}, {"path", path}, {"requested", asked_for}});
}

void JsonReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  console_.Err(SettingsNotKeptText(path, error, asked_for));
  Emit({{"event", "settings_not_saved"}, {"path", path}, {"error", error}, {"requested", asked_for}});
}

void JsonReporter::Result(std::optional<RunResult> result, int exit_status) {
  // A port's run must not use the name "result", which readers take as the end of the whole
  // output.
  Emit(ResultJson(port_.empty() ? "result" : "port_result", result, exit_status));
}

}  // namespace tav::cli
