#include "app/cli/causes.h"

#include <filesystem>
#include <system_error>

#include "app/cli/texts.h"
#include "image/settings_file.h"
#include "image/texts.h"

namespace tav::cli {

std::string CauseNote(const RunBox& box) {
  switch (box.cause) {
    case BoxCause::None: break;
    case BoxCause::PortRefused:
    case BoxCause::PortFailed: {
      if (!box.port_error) break;
      const PortError& error = *box.port_error;
      const std::string detail = error.detail().empty() ? std::string() : Format(kDetail, {{"detail", error.detail()}});
      if (box.cause == BoxCause::PortFailed) return detail;
      const std::string cause = Format(kCause, {{"cause", error.what()}});
      return detail.empty() ? cause : cause + "\n" + detail;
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
  if ((lines & csDSR) == 0) note += kDsrOff;
  if (lines & csRLSD) note += kDcdOn;
  if (lines & csRing) note += kRingOn;
  return note;
}

}  // namespace

std::string LinesNote(unsigned lines) {
  return LineCauses(lines) + kNotErasedCheckCable;
}

std::string TransferLinesNote(unsigned lines) {
  std::string note = LineCauses(lines);
  // CTS is the TA's flow control: off for good, it never takes the rest.
  if ((lines & csCTS) == 0) note += kCtsStaysOff;
  return note + kErasedCheckCable;
}

std::string BackupNote(const std::string& backup) { return SettingsBackupNote(backup); }

std::string NotAFileNote(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  FileKind kind = FileKind::Other;
  switch (st.type()) {
    case fs::file_type::directory: kind = FileKind::Directory; break;
    case fs::file_type::fifo: kind = FileKind::Fifo; break;
    case fs::file_type::character:
    case fs::file_type::block: kind = FileKind::Device; break;
    case fs::file_type::socket: kind = FileKind::Socket; break;
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
      return {};
    default: break;
  }
  return Format(kNotAFile, {{"path", path}, {"kind", image_texts::FileKindWords(kind)}});
}

}  // namespace tav::cli
