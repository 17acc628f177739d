/*
 * Turns the run's status, questions, boxes and reports into lines for people on the console. The
 * free functions build text and print nothing, while the HumanReporter methods pick the stream:
 * errors and warnings go to standard error, the rest to standard output. Status arrives as a full
 * view plus change bits, so that only what changed is printed again. The one state kept between
 * calls is live_elapsed_, which WaitElapsed sets and StatusChanged or StatusHidden clears.
 */
#include "app/cli/reporter.h"

#include <cmath>
#include <cstdio>

#include "app/cli/image_info.h"
#include "app/cli/terminal_ui.h"
#include "app/cli/texts.h"
#include "link/dialogue.h"

namespace tav::cli {

std::string StatusLine(const StatusView& v) { return "== " + v.caption + " =="; }

// From 10 KB/s up the decimals are dropped: 5120 bytes per second gives "5.0 KB/s", 20480 gives
// "20 KB/s". The measured flag picks only the wording around the number.
std::string RateText(const TransferRate& rate) {
  char speed[48];
  const double kb = rate.bytes_per_second / 1024.0;
  if (kb >= 10)
    std::snprintf(speed, sizeof speed, "%.0f KB/s", kb);
  else
    std::snprintf(speed, sizeof speed, "%.1f KB/s", kb);
  return Format(rate.measured ? kRateMeasured : kRateEstimated, {{"speed", speed}, {"left", DurationText(rate.left)}});
}

std::string ElapsedText(int seconds) { return Format(kElapsed, {{"seconds", seconds}}); }

// An empty question text also drops the space, so the prompt then starts right at the bracket.
std::string PromptText(const Question& q) {
  return q.text + (q.text.empty() ? "" : " ") + "[y=" + q.yes_word + " / n=" + q.no_word + "]: ";
}

void HumanReporter::StatusChanged(const StatusView& now, unsigned changes) {
  // A dialog that has just come up prints its caption, message and any wait line, even where their
  // own change bits are not set.
  const bool shown = changes & kStatusShown;
  // The live elapsed line belongs to the wait line.
  if (live_elapsed_ && (!now.wait_shown || (changes & (kStatusShown | kStatusWait)))) {
    console_.HideProgress();
    live_elapsed_ = false;
  }
  // Only the gauge going away is handled here. A gauge that appears is drawn by the Progress call
  // that follows.
  if ((changes & kStatusGauge) && !now.gauge_shown) console_.HideProgress();
  if (shown || (changes & kStatusCaption)) console_.Out(StatusLine(now));
  if (shown || (changes & kStatusMessage)) {
    console_.Out(now.message);
    if (!now.message_note.empty()) console_.Out(now.message_note);
  }
  if (now.wait_shown && (shown || (changes & kStatusWait))) console_.Out(now.wait_line);
}

// A transfer rate wins over elapsed seconds. At 0 seconds the note stays empty, so the bar stands
// alone.
void HumanReporter::Progress(const ProgressView& p) {
  std::string note;
  if (p.rate)
    note = RateText(*p.rate);
  else if (p.elapsed_seconds && *p.elapsed_seconds > 0)
    note = ElapsedText(*p.elapsed_seconds);
  console_.ShowProgress(p.percent, note);
}

// A terminal gets one live line updated on each call. Other output gets a lasting line only at
// multiples of kPipeElapsedEvery: 10 and 20 print, 0 and 15 do not.
void HumanReporter::WaitElapsed(int seconds) {
  if (console_.OutIsTerminal()) {
    console_.ShowLive(ElapsedText(seconds));
    live_elapsed_ = true;
  } else if (seconds > 0 && seconds % kPipeElapsedEvery == 0) {
    console_.Out(ElapsedText(seconds));
  }
}

void HumanReporter::StatusHidden() {
  console_.HideProgress();
  live_elapsed_ = false;
}

void HumanReporter::VersionDialog(const std::string& caption, const std::string& body) {
  console_.Out("[" + caption + "]\n" + body);
}

// Each way of answering leaves a different trace, since only some of them have already put the
// prompt or the answer on the screen.
void HumanReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  const std::string word = yes ? q.yes_word : q.no_word;
  auto said = [&](const char* text) { console_.Out(Format(text, {{"prompt", PromptText(q)}, {"answer", word}})); };
  switch (by) {
    case AnsweredBy::User:
      break;  // on the screen as typed
    case AnsweredBy::YesOption:
      said(kAnsweredByOption);
      break;
    case AnsweredBy::NoTerminal:
      said(kAnsweredNoTerminal);
      break;
    case AnsweredBy::Automatic:
      said(kAnsweredCheckOnly);
      break;
    case AnsweredBy::EndOfInput:
      // The prompt is already out but no answer was typed, so the bare word completes it.
      console_.Out(word);  // ends the prompt's line
      break;
  }
}

void HumanReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  const std::string shown = "[" + caption + "]\n" + ToLines(text) + (note.empty() ? "" : "\n" + note);
  if (icon == BoxIcon::Error)
    console_.Err(shown);
  else
    console_.Out(shown);
}

void HumanReporter::Notice(const std::string& text) { console_.Out(text); }

void HumanReporter::Warning(const std::string& text) { console_.Err(text); }

void HumanReporter::ImageReport(const ImageFacts& i) {
  // Eight hex digits and the terminator need 9 bytes. An address of 0x8000 prints as "00008000".
  char address[16];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(i.start_address));
  // The estimate is itself a formatted text, built first and then inserted as one value.
  console_.Out(Format(kImageReport, {{"path", i.path},
                                     {"version", i.version},
                                     {"device_id", i.device_id},
                                     {"address", address},
                                     {"payload", i.payload_size},
                                     {"announced", i.announced_size},
                                     {"blocks", i.blocks},
                                     {"block_size", dialogue::kBlockSize},
                                     {"estimate", Format(kTransferEstimate, {{"duration", DurationText(i.transfer_time)},
                                                                             {"bytes", i.payload_size},
                                                                             {"baud", i.baud}})}}));
}

void HumanReporter::TaReport(const TaCheck& t) {
  console_.Out(Format(kTaReport, {{"product", t.product},
                                  {"device_id", t.device_id},
                                  {"areas", t.areas},
                                  {"version", t.version},
                                  {"image_device_id", t.image_device_id},
                                  {"image_version", t.image_version},
                                  {"verdict", t.fits ? kImageFits : kImageDoesNotFit}}));
}

// The flag is ignored: the backup and the file the user asked for get the same line.
void HumanReporter::SettingsKept(const std::string& path, bool) { console_.Out(kSettingsKept + path); }

// With asked_for set, the path is not added to the head. Otherwise it gets its own line end, and
// an empty path leaves out both.
std::string SettingsNotKeptText(const std::string& path, const std::string& error, bool asked_for) {
  const std::string head = asked_for ? std::string(kSettingsOutNotWritten) + "\n"
                                     : kSettingsNotKept + (path.empty() ? "" : path + "\n");
  return head + error + "\n" + kUpdateGoesOn;
}

void HumanReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  console_.Err(SettingsNotKeptText(path, error, asked_for));
}

// Prints nothing, whatever the result or exit status.
void HumanReporter::Result(std::optional<RunResult>, int) {}

}  // namespace tav::cli
