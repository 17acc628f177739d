// Erase and firmware transfer: phases 9 and 11.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::Comm1Rx_phase9() {}
void TMain_Form::Comm1Rx_phase11() {}
bool TMain_Form::SendNextBlock() { return false; }

}  // namespace tav
