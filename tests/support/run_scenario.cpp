#include "support/run_scenario.h"

#include <unistd.h>

#include <atomic>
#include <exception>

namespace tav::test {

ScenarioFolder::ScenarioFolder() {
  static std::atomic<int> n{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("tav_scn_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
  std::filesystem::create_directories(dir_);
}

ScenarioFolder::~ScenarioFolder() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

RunScenario::RunScenario(sim::TaConfig ta_config, sim::ImageSpec image)
    : ta(rig.loop, rig.device, std::move(ta_config)), image_spec(std::move(image)), image_path(folder / "RM620.bin") {
  WriteImage();
}

void RunScenario::WriteImage() { sim::WriteImage(image_path, image_spec); }

void RunScenario::PressStart() {
  const std::optional<StartRefusal> refused = run.Start(RunRequest{image_path, port_name, baud});
  if (!refused) return;
  if (refused->error) std::rethrow_exception(refused->error);
  view.Refused(refused->box);
}

bool RunScenario::RunEnded() const {
  return view.program_ends || (run.Comm_phase == Phase::Idle && !view.under_way && !run.Task_flag);
}

bool RunScenario::RunToEnd(Micros limit) {
  return rig.loop.RunUntil([this] { return RunEnded(); }, limit);
}

bool RunScenario::Run(Micros limit) {
  PressStart();
  return RunToEnd(limit);
}

::testing::AssertionResult RunScenario::EndedCleanly() {
  if (!RunEnded()) return ::testing::AssertionFailure() << "the run has not ended (phase " << run.Comm_phase << ")";
  if (run.Link.Comm1_Open_flag || rig.device.IsOpen()) return ::testing::AssertionFailure() << "the port is still open";
  if (run.Comm_phase != Phase::Idle) return ::testing::AssertionFailure() << "Comm_phase is " << run.Comm_phase;
  if (run.Task_flag) return ::testing::AssertionFailure() << "Task_flag is still set";
  if (view.under_way && !view.program_ends) return ::testing::AssertionFailure() << "the run is still under way";
  if (!run.GuardsIntact()) return ::testing::AssertionFailure() << "a buffer was written past its end";
  if (run.Bpg_file.IsOpen()) return ::testing::AssertionFailure() << "the image is still open";
  return ::testing::AssertionSuccess();
}

}  // namespace tav::test
