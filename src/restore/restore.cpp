// Settings restore: phase 15.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::Comm1Rx_phase15() {}
void TMain_Form::ConfRestor() {}
void TMain_Form::ConfRestor_retry() {}

}  // namespace tav
