// A second update run started on the port of a scenario's run, as another
// program of ours on the same machine would start one: its own port object
// on the same device, the same holds, its own view of the windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "procedure/update_run.h"
#include "support/scenario.h"

namespace tav::test {

class SecondRun : private RunView {
 public:
  explicit SecondRun(Scenario& s) : s_(s), port_(s.rig.device, &s.rig.locks), run_(s.rig.app, port_, *this) {}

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
  void ShowStatus() override {}
  void HideStatus() override {}
  void SetStatusCaption(const std::string&) override {}
  void SetStatusMessage(const std::string&) override {}
  void ShowGauge(bool) override {}
  void SetProgress(long long) override {}
  void EnableCancel(bool) override {}
  void EnableWindow(bool enabled) override { went_on_ = went_on_ || !enabled; }
  bool ConfirmVersions(const Bytes&) override { return true; }
  void ReportResult(RunResult result, const std::string& text) override { results_.emplace_back(result, text); }

  Scenario& s_;
  TComPort port_;
  UpdateRun run_;
  bool went_on_ = false;
  std::vector<std::pair<RunResult, std::string>> results_;
};

}  // namespace tav::test
