// The phases of an update run. Each names what its step does when the phase
// tick finds it set; the numbers are the procedure's own (10 and 12 are
// not used).
#pragma once

#include <cstdint>
#include <ostream>

namespace tav {

enum class Phase : std::int32_t {
  Idle = 0,            // no update run
  Identify = 1,        // the line set up: ask for the identification
  ReadId = 2,          // check the product, read the device ID, ask for the version
  ReadVersion = 3,     // read the version, check the image, confirm, list the settings
  CaptureSettings = 4, // keep the listing, then ask for the update mode
  SwitchArea = 5,      // two areas: the restart into the loader was accepted
  AreaRestart = 6,     // wait for the TA to come back, ask for the update mode
  UpdatePrompt = 7,    // answer the update prompt
  LoaderId = 8,        // the loader named the device: start the erase
  Erase = 9,           // erase, then the transfer header
  Transfer = 11,       // the payload, then the loader's verdict
  LoadRestart = 13,    // wait for the TA to run its new program
  Verify = 14,         // check the version it reports
  Restore = 15,        // play the settings back
};

constexpr int PhaseNumber(Phase p) { return static_cast<int>(p); }

// By its number, as the procedure counts its phases.
inline std::ostream& operator<<(std::ostream& os, Phase p) { return os << PhaseNumber(p); }

}  // namespace tav
