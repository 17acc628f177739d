// A second update run started on the port of a scenario's run, as another
// program of ours on the same machine would start one: its own port object
// on the same device, the same holds, a view of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "procedure/update_run.h"
#include "shell/main_form.h"
#include "support/run_scenario.h"
#include "support/scenario.h"

namespace tav::test {

class SecondRun : private RunView {
 public:
  // Beside the run the windows show: their image, and the port and speed
  // chosen in the main window when Start is pressed.
  explicit SecondRun(Scenario& s)
      : SecondRun(s.rig.loop, s.rig.device, s.rig.locks, [&s] {
          return RunRequest{s.image_path, s.main().ChosenPort(), s.main().ChosenBaud()};
        }) {}
  // Beside a run on its own: its image, port and speed.
  explicit SecondRun(RunScenario& s)
      : SecondRun(s.rig.loop, s.rig.device, s.rig.locks,
                  [&s] { return RunRequest{s.image_path, s.port_name, s.baud}; }) {}

  // Start pressed with the scenario's image, port and speed.
  void PressStart() { run_.Start(request_()); }
  // A saved listing played back on the scenario's port (the terminal's
  // --restore-settings).
  void PressRestore(const Bytes& listing) {
    const RunRequest r = request_();
    run_.StartRestore(r.port, r.speed, listing);
  }

  UpdateRun& Run() { return run_; }
  TComPort& Port() { return port_; }
  const std::vector<std::pair<RunResult, std::string>>& Results() const { return results_; }
  // The run went past its port (a run disables its window only once its
  // port is open).
  bool WentOn() const { return went_on_; }

 private:
  SecondRun(VirtualLoop& loop, SimSerialDevice& device, InProcessPortLocks& locks, std::function<RunRequest()> request)
      : request_(std::move(request)), port_(device, &locks), run_(loop, port_, *this) {}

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

  std::function<RunRequest()> request_;
  TComPort port_;
  UpdateRun run_;
  bool went_on_ = false;
  std::vector<std::pair<RunResult, std::string>> results_;
};

}  // namespace tav::test
