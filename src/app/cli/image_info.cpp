#include "app/cli/image_info.h"

#include <cstdio>
#include <memory>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "image/image_header.h"
#include "link/dialogue.h"
#include "os/file.h"
#include "procedure/texts.h"
#include "procedure/update_state.h"

namespace tav::cli {

std::string DurationText(Micros t) {
  const std::int64_t s = (t.count() + 999'999) / 1'000'000;
  if (s < 60) return "約 " + std::to_string(s) + " 秒";
  if (s < 3600) return "約 " + std::to_string(s / 60) + " 分 " + std::to_string(s % 60) + " 秒";
  return "約 " + std::to_string(s / 3600) + " 時間 " + std::to_string(s % 3600 / 60) + " 分";
}

std::string TransferEstimate(std::int64_t payload, int baud) {
  return DurationText(TransferTime(payload, baud)) + " (" + std::to_string(payload) + " バイト、" +
         std::to_string(baud) + " bit/s)";
}

std::int64_t BlockCount(std::int64_t payload) {
  return payload <= 0 ? 0 : (payload + dialogue::kBlockSize - 1) / dialogue::kBlockSize;
}

int ShowImageInfo(const std::string& path, int baud, Reporter& reporter) {
  // The checks of the Start button, in its order and with its texts.
  if (!FileExists(path)) {
    reporter.Box(texts::kSelectionCheck, texts::kFileNotFound, BoxIcon::Error, NotAFileNote(path));
    return kExitFailure;
  }
  auto s = std::make_unique<UpdateState>();
  s->Bpg_filename = path;
  try {
    ReadImageHeader(*s);
  } catch (const std::exception& e) {
    reporter.Box(texts::kAppTitle, e.what(), BoxIcon::Error, "");
    return kExitFailure;
  }
  s->Bpg_file.Close();
  ImageFacts f;
  f.path = path;
  f.version = AnsiToUtf8(s->Bpg_ver);
  f.device_id = AnsiToUtf8(s->Bpg_id);
  auto be32 = [](const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
  };
  f.start_address = be32(s->Bpg_sadr);
  f.announced_size = be32(s->Bpg_filesize);
  f.payload_size = s->Bpg_size;
  f.blocks = BlockCount(s->Bpg_size);
  f.baud = baud;
  f.transfer_time = TransferTime(s->Bpg_size, baud);
  reporter.ImageReport(f);
  return kExitSuccess;
}

}  // namespace tav::cli
