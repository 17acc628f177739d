/*
 * Works out what the terminal says of an image: header fields, block count and estimated duration.
 * ImageAsStartTakesIt has already told the reporter the reason when it returns none, so
 * ShowImageInfo only turns that into a failure status. Otherwise the facts go to the reporter in
 * one ImageFacts, texts as UTF-8 and four-byte fields as numbers.
 */
#include "app/cli/image_info.h"

#include <cstdio>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/texts.h"
#include "image/image_header.h"
#include "link/dialogue.h"
#include "os/file.h"
#include "procedure/texts.h"

namespace tav::cli {

std::string DurationText(Micros t) {
  // Rounded up before the unit is chosen: 59,000,001 microseconds become 60 s and read as 1 minute
  // 0 seconds.
  const std::int64_t s = (t.count() + 999'999) / 1'000'000;
  if (s < 60) return Format(kAboutSeconds, {{"s", s}});
  if (s < 3600) return Format(kAboutMinutes, {{"m", s / 60}, {"s", s % 60}});
  // Seconds are cut off here, not rounded: 7385 s give 2 hours 3 minutes.
  return Format(kAboutHours, {{"h", s / 3600}, {"m", s % 3600 / 60}});
}

std::string TransferEstimate(std::int64_t payload, int baud) {
  return Format(kTransferEstimate,
                {{"duration", DurationText(TransferTime(payload, baud))}, {"bytes", payload}, {"baud", baud}});
}

std::int64_t BlockCount(std::int64_t payload) {
  // Ceiling division: one byte past a full block costs another block.
  return payload <= 0 ? 0 : (payload + dialogue::kBlockSize - 1) / dialogue::kBlockSize;
}

std::optional<ImageHeader> ImageAsStartTakesIt(const std::string& path, Reporter& reporter) {
  if (!FileExists(path)) {
    reporter.Box(texts::kSelectionCheck, texts::kFileNotFound, BoxIcon::Error, NotAFileNote(path));
    return std::nullopt;
  }
  try {
    BinaryFile file;
    return ReadImageHeader(path, file);
  } catch (const std::exception& e) {
    reporter.Box(texts::kAppTitle, e.what(), BoxIcon::Error, "");
    return std::nullopt;
  }
}

int ShowImageInfo(const std::string& path, int baud, Reporter& reporter) {
  const std::optional<ImageHeader> read = ImageAsStartTakesIt(path, reporter);
  if (!read) return kExitFailure;
  const ImageHeader& image = *read;
  // Most significant byte first: 00 01 02 00 gives 66048. Casting before the shift keeps a high
  // first byte out of an int's sign bit.
  auto be32 = [](const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
  };
  ImageFacts f;
  f.path = path;
  f.version = AnsiToUtf8(image.version);
  f.device_id = AnsiToUtf8(image.device_id);
  f.start_address = be32(image.start_address);
  f.announced_size = be32(image.announced_size);
  f.payload_size = image.payload_size;
  f.blocks = BlockCount(image.payload_size);
  f.baud = baud;
  f.transfer_time = TransferTime(image.payload_size, baud);
  reporter.ImageReport(f);
  return kExitSuccess;
}

}  // namespace tav::cli
