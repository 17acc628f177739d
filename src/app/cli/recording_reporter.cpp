/*
 * Passes each call to the wrapped reporter first and then writes what matters of it to the run's
 * record. The two sides differ on purpose of content: status changes are filtered by their flags,
 * and the image's facts go to the inner reporter only.
 */
#include "app/cli/recording_reporter.h"

namespace tav::cli {

void RecordingReporter::StatusChanged(const StatusView& now, unsigned changes) {
  inner_.StatusChanged(now, changes);
  // A change of the gauge or the wait line alone must not write the same caption and message
  // again.
  if (changes & (kStatusShown | kStatusCaption | kStatusMessage)) record_.Status(now.caption, now.message, now.message_note);
  if ((changes & kStatusWait) && now.wait_shown) record_.WaitLine(now.wait_line);
}

void RecordingReporter::Progress(const ProgressView& progress) {
  inner_.Progress(progress);
  // Without a rate the record gets an empty text; the elapsed time in the view is not passed on.
  record_.Gauge(progress.percent, progress.rate ? RateText(*progress.rate) : std::string());
}

void RecordingReporter::WaitElapsed(int seconds) {
  inner_.WaitElapsed(seconds);
  record_.Waited(seconds);
}

void RecordingReporter::StatusHidden() {
  inner_.StatusHidden();
  record_.StatusClosed();
}

void RecordingReporter::VersionDialog(const std::string& caption, const std::string& body) {
  inner_.VersionDialog(caption, body);
  record_.VersionDialog(caption, body);
}

// Nothing is recorded yet: Answered writes the question together with its answer.
void RecordingReporter::BeforePrompt(const Question& q) { inner_.BeforePrompt(q); }

void RecordingReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  inner_.Answered(q, yes, by);
  // The record gets the wording of the choice taken, not a bare yes or no.
  record_.Answered(q.caption, q.text, yes ? q.yes_word : q.no_word, by);
}

void RecordingReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  inner_.Box(caption, text, icon, note);
  record_.Box(caption, text, icon, note);
}

void RecordingReporter::Notice(const std::string& text) {
  inner_.Notice(text);
  record_.Notice(text);
}

void RecordingReporter::Warning(const std::string& text) {
  inner_.Warning(text);
  record_.Warning(text);
}

void RecordingReporter::ImageReport(const ImageFacts& image) { inner_.ImageReport(image); }

void RecordingReporter::TaReport(const TaCheck& ta) {
  inner_.TaReport(ta);
  record_.Fits(ta.fits);
}

void RecordingReporter::SettingsKept(const std::string& path, bool asked_for) {
  inner_.SettingsKept(path, asked_for);
  record_.SettingsKept(path);
}

void RecordingReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  inner_.SettingsNotKept(path, error, asked_for);
  // The record has no call of its own for this here, so it is kept as a warning.
  record_.Warning(SettingsNotKeptText(path, error, asked_for));
}

void RecordingReporter::Result(std::optional<RunResult> result, int exit_status) {
  inner_.Result(result, exit_status);
  record_.Result(result, exit_status);
}

}  // namespace tav::cli
