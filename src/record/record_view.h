// A run's record as it goes, in the record's own words: the run's events
// as the run tells them (RunView), and what a face showed of them, each
// written by one method here. The windows tell it everything they are told
// (they show the stage as the run gives it); the terminal tells it the
// image and the TA as the run gives them, and what it printed: the stage
// with its estimate, the progress with its rate, the waits, the questions
// with who answered them, and the exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "os/serial.h"
#include "procedure/run_view.h"
#include "record/run_record.h"
#include "record/trace_device.h"

namespace tav {

// Who answered a question.
enum class AnsweredBy {
  User,        // typed on the terminal
  YesOption,   // --yes
  NoTerminal,  // nobody to ask: no
  Automatic,   // the face's own answer (--check declines the versions)
  EndOfInput,  // the input ended (or Ctrl-C) before an answer: no
};

class RecordView : public RunView {
 public:
  // `image`: the image the run sends.
  RecordView(RunRecord& record, std::string image) : record_(record), image_(std::move(image)) {}

  RunRecord& Record() { return record_; }
  // The byte trace the record keeps: told the image's payload once its
  // header has been read.
  void TraceFrom(TracingDevice* tracer) { tracer_ = tracer; }

  enum class Action { Update, RestoreSettings };
  // What the run does, where, and with which file (the image, or the
  // settings played back).
  void Head(Action action, const std::string& port, BaudRate speed, const std::string& file);

  // ---- RunView: the run as it tells itself
  void UnderWay(bool) override {}
  void ImageChecked(const ImageHeader& image) override;
  void StageShown(bool) override {}
  void StageBegins(const RunStage& stage) override;
  void ProgressCounted(bool) override {}
  void Progress(const RunProgress& progress) override;
  void AbortPossible(bool) override {}
  // The versions as asked; the record objects to nothing (true): the face
  // that asks answers.
  bool ConfirmVersions(const VersionPair& versions) override;
  void TaIdentified(const TaFacts& ta) override;
  // The result.
  void Ended(const RunEnding& ending) override;

  // ---- What a face showed
  // The status dialog's caption and message, with a line the face added
  // below (empty: none). The progress counts anew from here.
  void Status(const std::string& caption, const std::string& message, const std::string& note = {});
  // The line asking the user to wait; the seconds waited (a line each ten);
  // the status dialog closed.
  void WaitLine(const std::string& line);
  void Waited(int seconds);
  void StatusClosed();
  // A line each tenth of the gauge, with what the face showed beside it
  // (empty: nothing): the bytes themselves are in the trace.
  void Gauge(long long percent, const std::string& note = {});
  // The version dialog: its caption and what it shows.
  void VersionDialog(const std::string& caption, const std::string& body);
  // The version dialog answered in the window.
  void Answered(bool yes);
  // A question answered: its caption, its text, the answer's word and who gave it.
  void Answered(const std::string& caption, const std::string& text, const std::string& word, AnsweredBy by);
  // A message box: its caption and text, and what the face added below it.
  void Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note = {});
  void Notice(const std::string& text);
  void Warning(const std::string& text);
  // --check: whether the image fits the TA.
  void Fits(bool fits);
  void SettingsKept(const std::string& path);
  // The program's result and its exit status.
  void Result(std::optional<RunResult> result, int exit_status);

 private:
  RunRecord& record_;
  TracingDevice* tracer_ = nullptr;
  std::string image_;
  long long tenth_ = -1;  // of the gauge, last recorded
};

}  // namespace tav
