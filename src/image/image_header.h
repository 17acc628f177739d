// The firmware image: a 24-byte text header, then the payload.
//   0  4  version (8-bit text)          -> Bpg_ver
//   4  1  not read
//   5 11  product ID (8-bit text)       -> Bpg_id
//  16  8  start address, 8 hex digits   -> Bpg_sadr
//  24  .. payload, sent unchanged; the TA is told its size less the 4-byte
//         trailer, as 32 bits
#pragma once

#include <cstdint>

#include "platform/event_loop.h"
#include "shell/update_state.h"

namespace tav {

inline constexpr int kImageHeaderSize = 24;
// The payload's last bytes, sent but left out of the size the TA is told.
inline constexpr int kImageTrailerSize = 4;
// The largest payload whose size less the trailer the 32-bit field can state.
inline constexpr std::int64_t kImageMaxPayload = 0xFFFFFFFFLL + kImageTrailerSize;

// The header read's text for an image too large to announce to the TA.
inline constexpr const char* kTextImageTooLarge = "ファイルが大きすぎます";

// One header byte to a number: 'a'.. give c-87, 'A'..0x60 give c-55, below
// 'A' c-48. No byte is rejected.
int HexDigitValue(std::uint8_t c);

// Reads the header of the file at state.Bpg_filename and fills Send_cnt,
// Bpg_size, Bpg_ver, Bpg_id, Bpg_sadr and Bpg_filesize, and Bpg_filelen and
// Bpg_header with what was checked. The image then stays open in Bpg_file
// for the transfer, so that a file replaced or renamed meanwhile changes
// nothing; the end of the run closes it. Throws EInOutError, the file closed,
// Send_cnt and Bpg_size already set and the other fields unchanged, for an
// image that cannot be sent: one shorter than the header or with less
// payload than the trailer (kTextReadPastEnd), or one whose size does not
// fit the transfer header (kTextImageTooLarge).
void ReadImageHeader(UpdateState& state);

// Whether the image open in Bpg_file (opened again by name when it is not)
// still has the size and the header bytes the header read checked: a file
// written over in place shows it there. Leaves the image open, positioned
// at its payload, when it has; closed when not.
bool ImageAsChecked(UpdateState& state);

// How long the transfer header and `payload` bytes take on the line at
// `baud` at the least: ten bits a byte.
Micros TransferTime(std::int64_t payload, int baud);

}  // namespace tav
