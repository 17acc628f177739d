// --json: one JSON object per line on standard output, for programs that
// drive the update; people still get the errors on standard error.
//
// Every object has "event": "status" (the status dialog as it now shows,
// whenever its caption, message, wait line or gauge comes or changes),
// "progress" (the gauge's value; the transfer's rate and time left),
// "elapsed" (every 10 s of a wait), "hidden" (the dialog went away),
// "question" (asked and answered), "box" (a message box), "notice" and
// "warning" (the face's own lines), "image", "ta", "settings_saved",
// "settings_not_saved", and last "result" with the exit status. With
// several ports every run's object carries "port", each run ends with a
// "port_result", and the last "result" holds every port's in "ports". Texts are
// UTF-8; line ends inside them are "\n".
#pragma once

#include <ostream>
#include <string>

#include "app/cli/json.h"
#include "app/cli/reporter.h"

namespace tav::cli {

// {"event":"<event>","result":"...","exit_status":N}: how a run, a port's
// run or the whole program ended.
Json ResultJson(const char* event, std::optional<RunResult> result, int exit_status);

class JsonReporter : public Reporter {
 public:
  // `human`: the streams people read (its standard output is our standard
  // error: prompts go there); `json`: standard output.
  JsonReporter(Console& human, std::ostream& json) : Reporter(human), json_(json) {}
  // One run of several: every object carries `port`, and the run's result
  // is a "port_result" (the last object is the result of them all).
  void ForPort(const std::string& port) { port_ = port; }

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

  static constexpr int kElapsedEvery = 10;

 private:
  void Emit(Json o);
  void Elapsed(int seconds);

  std::ostream& json_;
  std::string port_;
  int percent_ = -1;  // as last written
  int elapsed_ = 0;   // seconds last written
  // The box or dialog a question on the terminal is about: shown to the
  // person who answers, on standard error.
  std::string context_;
};

}  // namespace tav::cli
