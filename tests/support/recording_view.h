// A view that keeps everything a run tells it, in order and with the
// virtual time, and answers the versions' question from a script: a test
// of the run asserts what the run told its face, with no window built.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/event_loop.h"
#include "procedure/run_view.h"
#include "procedure/texts.h"

namespace tav::test {

class RecordingView : public RunView {
 public:
  // Errors that escape the loop's handlers are kept with the boxes.
  explicit RecordingView(EventLoop& loop) : loop_(loop) {
    loop.SetErrorSink([this](const std::exception& e) {
      calls.push_back("Escaped");
      boxes.push_back({e.what(), texts::kAppTitle, BoxIcon::Error, loop_.Now(), {}});
    });
  }
  ~RecordingView() override { loop_.SetErrorSink(nullptr); }
  RecordingView(const RecordingView&) = delete;
  RecordingView& operator=(const RecordingView&) = delete;

  // A box the run handed over (a refused Start, or its ending's), or an
  // error that escaped a handler of the loop (a face shows it in a box of
  // its own, captioned with the program's title), and when.
  struct Box {
    std::string text;
    std::string caption;
    BoxIcon icon;
    Micros at;
    RunBox box;  // all of it
  };

  // Answers to the versions' question, in order; when none is queued: yes.
  std::deque<bool> version_answers;
  // Told as each call comes, after it has been kept.
  std::function<void(const RunStage&)> on_stage;
  std::function<void(const RunEnding&)> on_ended;

  // ---- what the run told, in order
  std::vector<std::string> calls;  // the calls' names ("UnderWay(true)", "StageBegins", ...)
  std::vector<RunStage> stages;
  std::vector<RunProgress> progress;
  std::vector<VersionPair> versions_asked;
  std::optional<ImageHeader> image;
  std::optional<TaFacts> ta;
  std::vector<Bytes> listings;  // settings captured
  std::vector<RunEnding> endings;
  std::vector<Box> boxes;
  std::optional<RunResult> result;  // of the last ending

  // ---- the state the calls left
  bool under_way = false;
  bool stage_shown = false;
  bool progress_counted = false;
  bool abort_possible = false;
  // The program ends with the last run that ended.
  bool program_ends = false;

  // A Start refused before anything was opened: its box, as a face shows it.
  void Refused(const RunBox& box) {
    calls.push_back("Refused");
    boxes.push_back({box.text, box.caption, box.icon, loop_.Now(), box});
  }

  void UnderWay(bool now) override {
    calls.push_back(now ? "UnderWay(true)" : "UnderWay(false)");
    under_way = now;
  }
  void ImageChecked(const ImageHeader& header) override {
    calls.push_back("ImageChecked");
    image = header;
  }
  void StageShown(bool shown) override {
    calls.push_back(shown ? "StageShown(true)" : "StageShown(false)");
    stage_shown = shown;
  }
  void StageBegins(const RunStage& stage) override {
    calls.push_back("StageBegins");
    stages.push_back(stage);
    if (on_stage) on_stage(stage);
  }
  void ProgressCounted(bool counted) override {
    calls.push_back(counted ? "ProgressCounted(true)" : "ProgressCounted(false)");
    progress_counted = counted;
  }
  void Progress(const RunProgress& now) override {
    calls.push_back("Progress");
    progress.push_back(now);
  }
  void AbortPossible(bool possible) override {
    calls.push_back(possible ? "AbortPossible(true)" : "AbortPossible(false)");
    abort_possible = possible;
  }
  bool ConfirmVersions(const VersionPair& versions) override {
    calls.push_back("ConfirmVersions");
    versions_asked.push_back(versions);
    if (version_answers.empty()) return true;
    const bool yes = version_answers.front();
    version_answers.pop_front();
    return yes;
  }
  void TaIdentified(const TaFacts& facts) override {
    calls.push_back("TaIdentified");
    ta = facts;
  }
  void SettingsCaptured(const TaFacts&, const Bytes& listing) override {
    calls.push_back("SettingsCaptured");
    listings.push_back(listing);
  }
  void Ended(const RunEnding& ending) override {
    calls.push_back("Ended");
    endings.push_back(ending);
    result = ending.result;
    if (ending.box) boxes.push_back({ending.box->text, ending.box->caption, ending.box->icon, loop_.Now(), *ending.box});
    if (ending.program_ends) program_ends = true;
    if (on_ended) on_ended(ending);
  }

  // The texts of the boxes handed over, in order.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.text);
    return out;
  }

 private:
  EventLoop& loop_;
};

}  // namespace tav::test
