// Update-mode entry and restart wait: the second half of phase 4, phases 5 to 8.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::EnterUpdateMode() {}
void TMain_Form::Comm1Rx_phase5() {}
void TMain_Form::Comm1Rx_phase6() {}
void TMain_Form::Comm1Rx_phase7() {}
void TMain_Form::Comm1Rx_phase8() {}

}  // namespace tav
