#include "app/cli/image_info.h"

#include <cstdio>
#include <memory>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "image/image_header.h"
#include "platform/file.h"
#include "shell/main_form.h"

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

int ShowImageInfo(const std::string& path, int baud, Console& console) {
  // The checks of the Start button, in its order and with its texts.
  if (!FileExists(path)) {
    const std::string note = NotAFileNote(path);
    console.Err(std::string("[選択確認]\n") + kFileNotFound + (note.empty() ? "" : "\n" + note));
    return kExitFailure;
  }
  auto s = std::make_unique<UpdateState>();
  s->Bpg_filename = path;
  try {
    ReadImageHeader(*s);
  } catch (const std::exception& e) {
    console.Err("[" + std::string(kAppTitle) + "]\n" + e.what());
    return kExitFailure;
  }
  char address[16];
  std::snprintf(address, sizeof address, "%02X%02X%02X%02X", s->Bpg_sadr[0], s->Bpg_sadr[1], s->Bpg_sadr[2],
                s->Bpg_sadr[3]);
  console.Out("ファイル: " + path + "\n" +                        //
              "バージョン: " + AnsiToUtf8(s->Bpg_ver) + "\n" +    //
              "製品ID: " + AnsiToUtf8(s->Bpg_id) + "\n" +         //
              "開始アドレス: " + address + "\n" +                 //
              "データ: " + std::to_string(s->Bpg_size) + " バイト\n" +
              "転送時間の目安: " + TransferEstimate(s->Bpg_size, baud));
  return kExitSuccess;
}

}  // namespace tav::cli
