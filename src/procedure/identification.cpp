// Start of the update run and device identification: phases 1 to 3.
#include "shell/main_form.h"

namespace tav {

void TMain_Form::StartUpdateRun() {}
void TMain_Form::Comm1Rx_phase1() {}
void TMain_Form::Comm1Rx_phase2() {}
void TMain_Form::Comm1Rx_phase3() {}
bool TMain_Form::ParseDeviceId(const std::uint8_t*, int, Bytes&) { return false; }
bool TMain_Form::IsCompatible(const Bytes&, const Bytes&, const Bytes&, const Bytes&) { return false; }

}  // namespace tav
