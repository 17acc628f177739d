// A whole update run on virtual time: the program (Rig), the simulated TA
// on its port, and an image on disk. Scenario tests configure the TA and
// the image, press Start and read what happened.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "support/rig.h"

namespace tav::test {

class Scenario {
 public:
  explicit Scenario(sim::TaConfig ta_config = {}, sim::ImageSpec image = {});
  ~Scenario();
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
  std::filesystem::path dir_;
};

}  // namespace tav::test
