// A whole update run shown in the windows on virtual time: the program
// (Rig), the simulated TA on its port, and an image on disk. Tests of what
// the windows make of a run configure the TA and the image, press Start and
// read what happened (a test of the run alone takes RunScenario).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "support/rig.h"
#include "support/run_scenario.h"

namespace tav::test {

class Scenario {
 public:
  // `beside`: views told the run after the windows.
  explicit Scenario(sim::TaConfig ta_config = {}, sim::ImageSpec image = {}, const std::vector<RunView*>& beside = {});
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  Rig rig;
  sim::InProcessTa ta;
  sim::ImageSpec image_spec;
  std::string image_path;  // the image written from `image_spec`

  TMain_Form& main() { return rig.main(); }
  TStatusDlg& status() { return rig.status(); }

  // Rewrites the image from `image_spec` (after a test changed it).
  void WriteImage();
  // Puts the image's file name into the box as Browse would, and presses Start.
  void PressStart();
  // The run has ended: the application is ending, or no phase runs and the
  // main window is enabled again.
  bool RunEnded() const;
  // The application ends (after its run).
  bool ProgramEnds() const { return rig.app.Terminated(); }
  // Lets virtual time run until the run has ended (or `limit` passes).
  bool RunToEnd(Micros limit = Ms(15 * 60 * 1000));
  // PressStart and RunToEnd.
  bool Run(Micros limit = Ms(15 * 60 * 1000));

  // What every ended run leaves: port closed, Comm_phase 0, Task_flag false,
  // main window enabled (or the application ending), buffers' guards intact.
  ::testing::AssertionResult EndedCleanly();
  // The texts of the message boxes shown, in order.
  std::vector<std::string> BoxTexts() const;
  // The commands the TA took, as sent.
  std::vector<std::string> Commands() const { return ta.CommandTexts(); }

 private:
  ScenarioFolder folder_;
};

}  // namespace tav::test
