// Settings capture: the first half of phase 4.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::Comm1Rx_phase4() {
  CaptureSettings();
  EnterUpdateMode();
}

void TMain_Form::CaptureSettings() {}

}  // namespace tav
