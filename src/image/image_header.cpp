#include "image/image_header.h"

#include <algorithm>
#include <string>

#include "os/file.h"

namespace tav {
namespace {
constexpr int kTransferHeaderSize = 10;
}  // namespace

int HexDigitValue(std::uint8_t c) {
  if (c >= 0x61) return c - 87;
  if (c >= 0x41) return c - 55;
  return c - 48;
}

ImageHeader ReadImageHeader(const std::string& path, BinaryFile& file) {
  file.Open(path);
  ImageHeader image;
  std::uint8_t* h = image.bytes;
  int got = 0;
  bool sized = false;
  try {
    image.file_size = file.Size();
    image.payload_size = image.file_size - kImageHeaderSize;
    sized = true;
    file.Seek(0);
    got = file.Read(h, kImageHeaderSize);
  } catch (const EInOutError& e) {
    file.Close();
    if (sized) throw ImageHeaderError(e.what(), image.payload_size);
    throw;
  } catch (...) {
    file.Close();
    throw;
  }
  const char* refusal = nullptr;
  if (got < kImageHeaderSize) {
    refusal = kTextReadPastEnd;
  } else if (image.payload_size <= kImageTrailerSize) {
    // An image the TA cannot be told the size of is refused here, before
    // any port is opened: told a wrapped or negative size, the TA would be
    // erased and then wait for bytes that never come, or take the wrong
    // number. One that announces no program at all (the trailer alone)
    // would have the TA erased for nothing.
    refusal = kTextReadPastEnd;
  } else if (image.payload_size > kImageMaxPayload) {
    refusal = kTextImageTooLarge;
  }
  if (refusal) {
    file.Close();
    throw ImageHeaderError(refusal, image.payload_size);
  }

  // Version and ID come from the text up to the first zero byte.
  int t = 0;
  while (t < kImageHeaderSize && h[t] != 0) ++t;
  const auto* text = reinterpret_cast<const char*>(h);
  image.version.assign(text, static_cast<std::size_t>(std::min(t, 4)));
  image.device_id = t > 5 ? Bytes(text + 5, static_cast<std::size_t>(std::min(t, 16) - 5)) : Bytes();

  // The address digits are taken from the raw bytes, whatever came before.
  for (int i = 0; i < 4; ++i)
    image.start_address[i] = static_cast<std::uint8_t>(16 * HexDigitValue(h[16 + 2 * i]) + HexDigitValue(h[17 + 2 * i]));

  auto v = static_cast<std::uint32_t>(image.payload_size - kImageTrailerSize);
  for (int i = 0; i < 4; ++i) {
    image.announced_size[3 - i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return image;
}

bool ImageAsChecked(BinaryFile& file, const std::string& path, const ImageHeader& checked) {
  try {
    if (!file.IsOpen()) file.Open(path);
    std::uint8_t h[kImageHeaderSize];
    file.Seek(0);
    if (file.Size() == checked.file_size && file.Read(h, kImageHeaderSize) == kImageHeaderSize &&
        std::equal(h, h + kImageHeaderSize, checked.bytes)) {
      file.Seek(kImageHeaderSize);
      return true;
    }
  } catch (const EInOutError&) {
    // Gone, or unreadable: not the image that was checked either.
  }
  file.Close();
  return false;
}

Micros TransferTime(std::int64_t payload, int baud) {
  if (baud <= 0) return Micros(0);
  const std::int64_t bits = (payload + kTransferHeaderSize) * 10;
  // Rounded up to whole microseconds.
  return Micros((bits * 1'000'000 + baud - 1) / baud);
}

}  // namespace tav
