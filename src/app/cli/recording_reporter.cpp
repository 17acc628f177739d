#include "app/cli/recording_reporter.h"

namespace tav::cli {

void RecordingReporter::StatusChanged(const StatusView& now, unsigned changes) {
  inner_.StatusChanged(now, changes);
  if (changes & (kStatusShown | kStatusCaption | kStatusMessage)) {
    record_.Line("状態: [" + now.caption + "] " + now.message + (now.message_note.empty() ? "" : "\n" + now.message_note));
    tenth_ = -1;
  }
  if ((changes & kStatusWait) && now.wait_shown) record_.Line("状態: " + now.wait_line);
}

void RecordingReporter::Progress(const ProgressView& progress) {
  inner_.Progress(progress);
  // A line each tenth of the gauge: the bytes themselves are in the trace.
  const int tenth = progress.percent / 10;
  if (tenth == tenth_) return;
  tenth_ = tenth;
  record_.Line("進行: " + std::to_string(progress.percent) + " %" +
               (progress.rate ? "、" + RateText(*progress.rate) : std::string()));
}

void RecordingReporter::WaitElapsed(int seconds) {
  inner_.WaitElapsed(seconds);
  if (seconds % 10 == 0) record_.Line("経過: " + std::to_string(seconds) + " 秒");
}

void RecordingReporter::StatusHidden() {
  inner_.StatusHidden();
  record_.Line("状態: (閉じました)");
}

void RecordingReporter::VersionDialog(const std::string& caption, const std::string& body) {
  inner_.VersionDialog(caption, body);
  record_.Line("[" + caption + "]\n" + body);
}

void RecordingReporter::BeforePrompt(const Question& q) { inner_.BeforePrompt(q); }

void RecordingReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  inner_.Answered(q, yes, by);
  const char* who = "";
  switch (by) {
    case AnsweredBy::User: who = "入力"; break;
    case AnsweredBy::YesOption: who = "--yes"; break;
    case AnsweredBy::NoTerminal: who = "端末なし"; break;
    case AnsweredBy::Automatic: who = "自動"; break;
    case AnsweredBy::EndOfInput: who = "入力の終わり"; break;
  }
  record_.Line("質問: [" + q.caption + "]" + (q.text.empty() ? std::string() : " " + q.text) + "\n答え: " +
               (yes ? q.yes_word : q.no_word) + " (" + who + ")");
}

void RecordingReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  inner_.Box(caption, text, icon, note);
  record_.Line(std::string(icon == BoxIcon::Error ? "エラー表示" : "表示") + ": [" + caption + "]\n" + text +
               (note.empty() ? "" : "\n" + note));
}

void RecordingReporter::Notice(const std::string& text) {
  inner_.Notice(text);
  record_.Line("通知: " + text);
}

void RecordingReporter::Warning(const std::string& text) {
  inner_.Warning(text);
  record_.Line("警告: " + text);
}

void RecordingReporter::ImageReport(const ImageFacts& image) { inner_.ImageReport(image); }

void RecordingReporter::TaReport(const TaCheck& ta) {
  inner_.TaReport(ta);
  record_.Line(std::string("判定: ") + (ta.fits ? "適合する" : "適合しない"));
}

void RecordingReporter::SettingsKept(const std::string& path, bool asked_for) {
  inner_.SettingsKept(path, asked_for);
  record_.Line(kSettingsKept + path);
}

void RecordingReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  inner_.SettingsNotKept(path, error, asked_for);
  record_.Line("警告: " + SettingsNotKeptText(path, error, asked_for));
}

void RecordingReporter::Result(std::optional<RunResult> result, int exit_status) {
  inner_.Result(result, exit_status);
  record_.Line("結果: " + ResultName(result) + " (終了ステータス " + std::to_string(exit_status) + ")");
}

}  // namespace tav::cli
