#include "support/scenario.h"

#include <unistd.h>

#include <atomic>

#include "os/file.h"
#include "shell/status.h"

namespace tav::test {
namespace {

std::filesystem::path MakeDir() {
  static std::atomic<int> n{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tav_scn_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

Scenario::Scenario(sim::TaConfig ta_config, sim::ImageSpec image)
    : ta(rig.loop, rig.device, std::move(ta_config)), image_spec(std::move(image)), dir_(MakeDir()) {
  image_path = (dir_ / "RM620.bin").string();
  WriteImage();
  rig.ui.boxes.clear();  // the start-up question; scenarios look at the run's own boxes
}

Scenario::~Scenario() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scenario::WriteImage() { sim::WriteImage(image_path, image_spec); }

void Scenario::PressStart() {
  main().Show();  // on screen, as the program's message loop shows it; a hidden button cannot be pressed
  main().Image_path = image_path;
  main().Ed_filename.SetText(FileNamePart(image_path));
  main().Bt_jikkou.Click();
}

bool Scenario::RunEnded() const {
  const auto& m = const_cast<Scenario*>(this)->rig.main();
  return rig.app.Terminated() || (m.Run.Comm_phase == Phase::Idle && m.Enabled() && !m.Run.Task_flag);
}

bool Scenario::RunToEnd(Micros limit) {
  return rig.loop.RunUntil([this] { return RunEnded(); }, limit);
}

bool Scenario::Run(Micros limit) {
  PressStart();
  return RunToEnd(limit);
}

::testing::AssertionResult Scenario::EndedCleanly() {
  auto& m = main();
  if (!RunEnded()) return ::testing::AssertionFailure() << "the run has not ended (phase " << m.Run.Comm_phase << ")";
  if (m.Run.Link.Comm1_Open_flag || rig.device.IsOpen()) return ::testing::AssertionFailure() << "the port is still open";
  if (m.Run.Comm_phase != Phase::Idle) return ::testing::AssertionFailure() << "Comm_phase is " << m.Run.Comm_phase;
  if (m.Run.Task_flag) return ::testing::AssertionFailure() << "Task_flag is still set";
  if (!m.Enabled() && !rig.app.Terminated()) return ::testing::AssertionFailure() << "the main window stays disabled";
  if (!m.Run.GuardsIntact()) return ::testing::AssertionFailure() << "a buffer was written past its end";
  if (m.Run.Bpg_file.IsOpen()) return ::testing::AssertionFailure() << "the image is still open";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Scenario::BoxTexts() const {
  std::vector<std::string> out;
  for (const auto& b : rig.ui.boxes) out.push_back(b.text);
  return out;
}

}  // namespace tav::test
