// Everything the terminal tells the user, told to the run's record as well
// (the record's words are its own).
#pragma once

#include "app/cli/reporter.h"
#include "record/record_view.h"

namespace tav::cli {

// Wraps another reporter and can stand wherever a Reporter is taken, so the code that reports need
// not know that a record is kept. Each override forwards to inner_, and most then write to
// record_. Both are references to objects owned elsewhere, which must outlive this one.
class RecordingReporter : public Reporter {
 public:
  // The base class is given the inner reporter's own console, so both work with the same one.
  RecordingReporter(Reporter& inner, RecordView& record) : Reporter(inner.HumanConsole()), inner_(inner), record_(record) {}

  void StatusChanged(const StatusView& now, unsigned changes) override;
  void Progress(const ProgressView& progress) override;
  void WaitElapsed(int seconds) override;
  void StatusHidden() override;
  void VersionDialog(const std::string& caption, const std::string& body) override;
  void BeforePrompt(const Question& q) override;
  void Answered(const Question& q, bool yes, AnsweredBy by) override;
  void Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) override;
  void Notice(const std::string& text) override;
  void Warning(const std::string& text) override;
  void ImageReport(const ImageFacts& image) override;
  void TaReport(const TaCheck& ta) override;
  void SettingsKept(const std::string& path, bool asked_for) override;
  void SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) override;
  void Result(std::optional<RunResult> result, int exit_status) override;

 private:
  Reporter& inner_;
  RecordView& record_;
};

}  // namespace tav::cli
