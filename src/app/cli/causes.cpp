#include "app/cli/causes.h"

#include <filesystem>
#include <system_error>

#include "image/settings_file.h"

namespace tav::cli {

std::string CauseNote(const RunBox& box) {
  switch (box.cause) {
    case BoxCause::None: break;
    case BoxCause::PortRefused:
    case BoxCause::PortFailed: {
      if (!box.port_error) break;
      const PortError& error = *box.port_error;
      const std::string detail = error.detail().empty() ? std::string() : "詳細: " + error.detail();
      if (box.cause == BoxCause::PortFailed) return detail;
      return std::string("原因: ") + error.what() + (detail.empty() ? "" : "\n" + detail);
    }
    case BoxCause::ModemLines: return LinesNote(box.lines);
    case BoxCause::TransferLines: return TransferLinesNote(box.lines);
    case BoxCause::NotAFile: return NotAFileNote(box.path);
  }
  return {};
}

namespace {

// A line per modem line that is not as a TA ready for the image holds it.
std::string LineCauses(unsigned lines) {
  std::string note;
  if ((lines & csDSR) == 0) note += "原因: DSR がオフです\n";
  if (lines & csRLSD) note += "原因: DCD (キャリア検出) がオンです\n";
  if (lines & csRing) note += "原因: RI (着信) がオンです\n";
  return note;
}

}  // namespace

std::string LinesNote(unsigned lines) {
  return LineCauses(lines) + "TA の消去は始めていません。ケーブルと接続を確認して下さい。";
}

std::string TransferLinesNote(unsigned lines) {
  std::string note = LineCauses(lines);
  // CTS is the TA's flow control: off for good, it never takes the rest.
  if ((lines & csCTS) == 0) note += "原因: CTS がオフのままです (TA が受信を止めています)\n";
  return note + "TA のプログラムは消去された後です。ケーブルと接続を確認して下さい。";
}

std::string BackupNote(const std::string& backup) { return SettingsBackupNote(backup); }

std::string NotAFileNote(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  const char* what = nullptr;
  switch (st.type()) {
    case fs::file_type::directory: what = "フォルダ"; break;
    case fs::file_type::fifo: what = "名前付きパイプ"; break;
    case fs::file_type::character:
    case fs::file_type::block: what = "デバイス"; break;
    case fs::file_type::socket: what = "ソケット"; break;
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
      return {};
    default: what = "ファイル以外のもの"; break;
  }
  return "原因: " + path + " はファイルではありません (" + what + ")";
}

}  // namespace tav::cli
