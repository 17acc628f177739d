// A whole update run on virtual time with no window: the run on the
// simulated port, told to a recording view, the simulated TA and an image
// on disk. The core's scenario tests configure the TA and the image, start
// the run as a face would, and read what the run told its view.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/port_lock.h"
#include "os/serial.h"
#include "procedure/update_run.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/recording_view.h"

namespace tav::test {

// A folder of the scenario's own for its image, removed with it.
class ScenarioFolder {
 public:
  ScenarioFolder();
  ~ScenarioFolder();
  ScenarioFolder(const ScenarioFolder&) = delete;
  ScenarioFolder& operator=(const ScenarioFolder&) = delete;
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// The run on virtual time and the simulated port, told to a recording view.
struct RunRig {
  VirtualLoop loop;
  SimSerialDevice device{loop};
  // The port's holds among the runs of this rig (a second run is refused
  // while the first holds its port).
  InProcessPortLocks locks;
  TComPort port{device, &locks};
  RecordingView view{loop};
  UpdateRun run{loop, port, view};
};

class RunScenario {
 public:
  explicit RunScenario(sim::TaConfig ta_config = {}, sim::ImageSpec image = {});
  RunScenario(const RunScenario&) = delete;
  RunScenario& operator=(const RunScenario&) = delete;

  RunRig rig;
  RecordingView& view = rig.view;
  UpdateRun& run = rig.run;
  sim::InProcessTa ta;
  sim::ImageSpec image_spec;
  ScenarioFolder folder;
  std::string image_path;  // the image written from `image_spec`
  // What Start is asked for besides the image: the port and speed a face
  // chooses first.
  std::string port_name = "COM1";
  BaudRate baud = BaudRate::br115200;

  // Rewrites the image from `image_spec` (after a test changed it).
  void WriteImage();
  // Start with the image, the port and the speed; a refusal's box goes to
  // the view, an unreadable image's error escapes as a face's click lets it.
  void PressStart();
  // The run has ended: the program ends with it, or no phase runs and it
  // is no longer under way.
  bool RunEnded() const;
  // The program ends with the run that ended.
  bool ProgramEnds() const { return view.program_ends; }
  // Lets virtual time run until the run has ended (or `limit` passes).
  bool RunToEnd(Micros limit = Ms(15 * 60 * 1000));
  // PressStart and RunToEnd.
  bool Run(Micros limit = Ms(15 * 60 * 1000));

  // What every ended run leaves: port closed, Comm_phase 0, Task_flag false,
  // no longer under way (or the program ending), buffers' guards intact,
  // the image closed.
  ::testing::AssertionResult EndedCleanly();
  // The texts of the boxes the run handed over and of the errors that
  // escaped a handler, in order.
  std::vector<std::string> BoxTexts() const { return view.BoxTexts(); }
  // The commands the TA took, as sent.
  std::vector<std::string> Commands() const { return ta.CommandTexts(); }
};

}  // namespace tav::test
