// A second update run started on the port of a scenario's run, as another
// program of ours on the same machine would start one: its own port object
// on the same device, the same holds, a view of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "procedure/update_run.h"
#include "support/scenario.h"

namespace tav::test {

class SecondRun : private RunView {
 public:
  explicit SecondRun(Scenario& s) : s_(s), port_(s.rig.device, &s.rig.locks), run_(s.rig.loop, port_, *this) {}

  // Start pressed with the scenario's image, port and speed.
  void PressStart() { run_.Start(RunRequest{s_.image_path, s_.main().ChosenPort(), s_.main().ChosenBaud()}); }
  // A saved listing played back on the scenario's port (the terminal's
  // --restore-settings).
  void PressRestore(const Bytes& listing) { run_.StartRestore(s_.main().ChosenPort(), s_.main().ChosenBaud(), listing); }

  UpdateRun& Run() { return run_; }
  TComPort& Port() { return port_; }
  const std::vector<std::pair<RunResult, std::string>>& Results() const { return results_; }
  // The run went past its port (a run disables its window only once its
  // port is open).
  bool WentOn() const { return went_on_; }

 private:
  void UnderWay(bool under_way) override { went_on_ = went_on_ || under_way; }
  void StageShown(bool) override {}
  void StageBegins(const RunStage&) override {}
  void ProgressCounted(bool) override {}
  void Progress(const RunProgress&) override {}
  void AbortPossible(bool) override {}
  bool ConfirmVersions(const VersionPair&) override { return true; }
  void Ended(const RunEnding& ending) override {
    results_.emplace_back(ending.result, ending.box ? ending.box->text : std::string());
  }

  Scenario& s_;
  TComPort port_;
  UpdateRun run_;
  bool went_on_ = false;
  std::vector<std::pair<RunResult, std::string>> results_;
};

}  // namespace tav::test
