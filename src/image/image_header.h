// The firmware image: a 24-byte text header, then the payload.
//   0  4  version (8-bit text)          -> Bpg_ver
//   4  1  not read
//   5 11  product ID (8-bit text)       -> Bpg_id
//  16  8  start address, 8 hex digits   -> Bpg_sadr
//  24  .. payload, sent unchanged
#pragma once

#include <cstdint>

#include "shell/update_state.h"

namespace tav {

inline constexpr int kImageHeaderSize = 24;

// One header byte to a number: 'a'.. give c-87, 'A'..0x60 give c-55, below
// 'A' c-48. No byte is rejected.
int HexDigitValue(std::uint8_t c);

// Reads the header of the file at state.Bpg_filename and fills Send_cnt,
// Bpg_size, Bpg_ver, Bpg_id, Bpg_sadr and Bpg_filesize. The file is closed
// on every path. Throws EInOutError (a file shorter than the header:
// kTextReadPastEnd; Send_cnt and Bpg_size are already set then).
void ReadImageHeader(UpdateState& state);

}  // namespace tav
