// What the terminal tells of an image before anything is sent to the TA:
// its header and how long its transfer takes (--info, the version
// confirmation, the start of the transfer and its progress).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/reporter.h"
#include "image/image_header.h"
#include "os/event_loop.h"

namespace tav::cli {

// "約 40 秒", "約 3 分 20 秒", "約 25 時間 54 分" (rounded up to the second).
std::string DurationText(Micros t);

// "約 1 秒 (3000 バイト、115200 bit/s)": the least time the transfer of
// `payload` bytes takes at `baud`.
std::string TransferEstimate(std::int64_t payload, int baud);

// Blocks the transfer sends for a payload of `payload` bytes.
std::int64_t BlockCount(std::int64_t payload);

// The header of the image at `path`, or none when Start would refuse the
// image: then refused on `reporter` as Start refuses it, in its order and
// with its texts.
std::optional<ImageHeader> ImageAsStartTakesIt(const std::string& path, Reporter& reporter);

// --info: the header of the image at `path` and its transfer time at
// `baud`, without opening any port. An image Start would refuse is refused
// with the same texts. Returns the exit status.
int ShowImageInfo(const std::string& path, int baud, Reporter& reporter);

}  // namespace tav::cli
