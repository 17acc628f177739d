// Restart, verification and completion: phases 13 and 14.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::Comm1Rx_phase13() {}
void TMain_Form::Comm1Rx_phase14() {}
void TMain_Form::Verup_complete() {}

}  // namespace tav
