// The firmware image: a 24-byte text header, then the payload.
//   0  4  version (8-bit text)
//   4  1  not read
//   5 11  product ID (8-bit text)
//  16  8  start address, 8 hex digits
//  24  .. payload, sent unchanged; the TA is told its size less the 4-byte
//         trailer, as 32 bits
#pragma once

#include <cstdint>
#include <string>

#include "os/bytes.h"
#include "os/event_loop.h"
#include "os/file.h"
#include "image/texts.h"

namespace tav {

inline constexpr int kImageHeaderSize = 24;
// The payload's last bytes, sent but left out of the size the TA is told.
inline constexpr int kImageTrailerSize = 4;
// The largest payload whose size less the trailer the 32-bit field can state.
inline constexpr std::int64_t kImageMaxPayload = 0xFFFFFFFFLL + kImageTrailerSize;

// What the header read found in an image that can be sent.
struct ImageHeader {
  Bytes version;                        // at most 4 bytes
  Bytes device_id;                      // at most 11 bytes
  std::uint8_t start_address[4] = {};   // most significant first
  std::uint8_t announced_size[4] = {};  // payload less the trailer, most significant first
  std::int64_t payload_size = 0;        // file size - 24
  std::int64_t file_size = 0;
  std::uint8_t bytes[kImageHeaderSize] = {};  // the header as read
};

// An image that cannot be sent, or that failed to read once its size was
// known: with that payload size (file size - 24).
class ImageHeaderError : public EInOutError {
 public:
  ImageHeaderError(const std::string& text, std::int64_t payload_size)
      : EInOutError(text), payload_size_(payload_size) {}
  std::int64_t PayloadSize() const { return payload_size_; }

 private:
  std::int64_t payload_size_;
};

// One header byte to a number: 'a'.. give c-87, 'A'..0x60 give c-55, below
// 'A' c-48. No byte is rejected.
int HexDigitValue(std::uint8_t c);

// Reads the header of the image at `path`, opened in `file`, which stays
// open for the transfer, so that a file replaced or renamed meanwhile
// changes nothing. An image that cannot be sent, one shorter than the
// header or with no payload beyond the trailer (kTextReadPastEnd), or one
// whose size does not fit the transfer header (kTextImageTooLarge), throws
// ImageHeaderError with `file` closed; a file that cannot be opened or read
// throws EInOutError.
ImageHeader ReadImageHeader(const std::string& path, BinaryFile& file);

// Whether the image open in `file` (opened again by `path` when it is not)
// still has the size and the header bytes of `checked`: a file written
// over in place shows it there. Leaves the image open, positioned at its
// payload, when it has; closed when not.
bool ImageAsChecked(BinaryFile& file, const std::string& path, const ImageHeader& checked);

// How long the transfer header and `payload` bytes take on the line at
// `baud` at the least: ten bits a byte.
Micros TransferTime(std::int64_t payload, int baud);

}  // namespace tav
