// What the TA's answers to the identification commands tell of it: read
// the same way by an update run and by a scan of ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "os/bytes.h"

namespace tav {

// The product an answer to the identification names; empty when it names
// neither (another device).
std::string_view ProductIn(std::string_view reply);
// The firmware areas the same answer tells of (a TA with two says so).
int AreaCountIn(std::string_view reply);
// The device ID of the same answer, `n` bytes long; false: rejected (`id`
// is then left as it was).
bool ParseDeviceId(const std::uint8_t* reply, int n, Bytes& id);
// The version an answer to the version request holds; nothing when the
// answer is too short to hold one.
std::optional<Bytes> VersionIn(std::string_view reply);

}  // namespace tav
