// The TA's dialogue and the image header are 8-bit text, compared byte for
// byte; the update state's booleans are 32 bits wide.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

using Bytes = std::string;

// -1 for true, 0 for false, any non-zero true.
using Bool32 = std::int32_t;
inline constexpr Bool32 kTrue = -1;
inline constexpr Bool32 kFalse = 0;
constexpr Bool32 ToBool32(bool b) { return b ? kTrue : kFalse; }

// Buffers are followed by guard bytes that nothing may ever touch, so that
// tests can prove every write stays inside its buffer.
inline constexpr int kGuardSize = 16;
inline constexpr std::uint8_t kGuardByte = 0xA5;

}  // namespace tav
