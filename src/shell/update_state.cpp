#include "shell/update_state.h"

#include <algorithm>

namespace tav {

UpdateState::UpdateState() {
  std::fill(std::begin(Buf_guard), std::end(Buf_guard), kGuardByte);
  std::fill(std::begin(Sbuf_guard), std::end(Sbuf_guard), kGuardByte);
  std::fill(std::begin(Valbuf_guard), std::end(Valbuf_guard), kGuardByte);
}

bool UpdateState::GuardsIntact() const {
  auto intact = [](const std::uint8_t* g) {
    return std::all_of(g, g + kGuardSize, [](std::uint8_t b) { return b == kGuardByte; });
  };
  return intact(Buf_guard) && intact(Sbuf_guard) && intact(Valbuf_guard);
}

}  // namespace tav
