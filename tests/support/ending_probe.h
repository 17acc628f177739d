// A view beside the windows (FormSet::AddView) that keeps every ending
// of the runs they show: the results and what lies behind their boxes.
#pragma once

#include <optional>
#include <vector>

#include "procedure/run_view.h"

namespace tav::test {

class EndingProbe : public RunView {
 public:
  std::vector<RunEnding> endings;
  std::optional<RunResult> result;  // of the last

  void UnderWay(bool) override {}
  void StageShown(bool) override {}
  void StageBegins(const RunStage&) override {}
  void ProgressCounted(bool) override {}
  void Progress(const RunProgress&) override {}
  void AbortPossible(bool) override {}
  bool ConfirmVersions(const VersionPair&) override { return false; }  // the windows answer it
  void Ended(const RunEnding& ending) override {
    endings.push_back(ending);
    result = ending.result;
  }
};

}  // namespace tav::test
