#include "image/image_header.h"

#include <algorithm>

#include "platform/file.h"

namespace tav {
namespace {
constexpr int kTransferHeaderSize = 10;
}  // namespace

int HexDigitValue(std::uint8_t c) {
  if (c >= 0x61) return c - 87;
  if (c >= 0x41) return c - 55;
  return c - 48;
}

void ReadImageHeader(UpdateState& s) {
  s.Bpg_file.Open(s.Bpg_filename);
  std::uint8_t h[kImageHeaderSize];
  std::int64_t n = 0;
  int got = 0;
  try {
    n = s.Bpg_file.Size();
    s.Send_cnt = n - kImageHeaderSize;
    s.Bpg_size = s.Send_cnt;
    s.Bpg_file.Seek(0);
    got = s.Bpg_file.Read(h, kImageHeaderSize);
  } catch (...) {
    s.Bpg_file.Close();
    throw;
  }
  const char* refusal = nullptr;
  if (got < kImageHeaderSize) {
    refusal = kTextReadPastEnd;
  } else if (s.Bpg_size < kImageTrailerSize) {
    // An image the TA cannot be told the size of is refused here, before
    // any port is opened: told a wrapped or negative size, the TA would be
    // erased and then wait for bytes that never come, or take the wrong
    // number.
    refusal = kTextReadPastEnd;
  } else if (s.Bpg_size > kImageMaxPayload) {
    refusal = kTextImageTooLarge;
  }
  if (refusal) {
    s.Bpg_file.Close();
    throw EInOutError(refusal);
  }
  s.Bpg_filelen = n;
  std::copy(h, h + kImageHeaderSize, s.Bpg_header);

  // Version and ID come from the text up to the first zero byte.
  int t = 0;
  while (t < kImageHeaderSize && h[t] != 0) ++t;
  const auto* text = reinterpret_cast<const char*>(h);
  s.Bpg_ver.assign(text, static_cast<std::size_t>(std::min(t, 4)));
  s.Bpg_id = t > 5 ? Bytes(text + 5, static_cast<std::size_t>(std::min(t, 16) - 5)) : Bytes();

  // The address digits are taken from the raw bytes, whatever came before.
  for (int i = 0; i < 4; ++i)
    s.Bpg_sadr[i] = static_cast<std::uint8_t>(16 * HexDigitValue(h[16 + 2 * i]) + HexDigitValue(h[17 + 2 * i]));

  auto v = static_cast<std::uint32_t>(s.Bpg_size - kImageTrailerSize);
  for (int i = 0; i < 4; ++i) {
    s.Bpg_filesize[3 - i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

bool ImageAsChecked(UpdateState& s) {
  try {
    if (!s.Bpg_file.IsOpen()) s.Bpg_file.Open(s.Bpg_filename);
    std::uint8_t h[kImageHeaderSize];
    s.Bpg_file.Seek(0);
    if (s.Bpg_file.Size() == s.Bpg_filelen && s.Bpg_file.Read(h, kImageHeaderSize) == kImageHeaderSize &&
        std::equal(h, h + kImageHeaderSize, s.Bpg_header)) {
      s.Bpg_file.Seek(kImageHeaderSize);
      return true;
    }
  } catch (const EInOutError&) {
    // Gone, or unreadable: not the image that was checked either.
  }
  s.Bpg_file.Close();
  return false;
}

Micros TransferTime(std::int64_t payload, int baud) {
  if (baud <= 0) return Micros(0);
  const std::int64_t bits = (payload + kTransferHeaderSize) * 10;
  // Rounded up to whole microseconds.
  return Micros((bits * 1'000'000 + baud - 1) / baud);
}

}  // namespace tav
