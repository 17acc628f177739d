#include "image/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/dialogue.h"
#include "link/ta_link.h"
#include "image/texts.h"
#include "os/file.h"
#include "os/stamped_files.h"
#include "os/user_files.h"

namespace tav {
namespace {

constexpr std::string_view kFinalOk = "\r\nOK\r\n";
constexpr std::string_view kBackupPrefix = "settings-";
constexpr std::string_view kBackupSuffix = ".txt";
// More programs than this writing the same TA's backup in one millisecond
// means something else is wrong.
constexpr int kMaxSameNameBackups = 1000;

// The update's own commands: a line that holds one of them would restart
// the TA into its loader, ask for the update mode or end the playback
// early, and no TA lists them among its settings.
std::vector<std::string_view> DialogueCommands() {
  auto body = [](std::string_view command) {
    command.remove_prefix(2);  // "AT"
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    return command;
  };
  const std::string_view trailer = dialogue::kSettingsTrailer;
  const std::string_view closing = trailer.substr(trailer.find('\r') + 1);
  return {body(dialogue::kRestartToLoader), body(dialogue::kUpdateMode), body(closing)};
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < part.size() && upper(text[i + k]) == upper(part[k])) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// Why line `number` (`line`, without its CR and the LF before it) could
// not stand in a TA's listing: a TA lists its settings as commands in
// printable ASCII, each starting with "AT".
std::string SettingsLineProblem(int number, std::string_view line) {
  using namespace image_texts;
  if (line.size() > static_cast<std::size_t>(kSettingsLineMax)) return LineTooLong(number, line.size(), kSettingsLineMax);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      return LineNotAscii(number, i + 1, hex);
    }
  }
  if (line == dialogue::kConfirmUpdate || line == dialogue::kDeclineUpdate || line == "y" || line == "n")
    return LineIsAnAnswer(number, std::string(line));
  if (line.substr(0, 2) != "AT") return LineNotAt(number);
  for (const std::string_view command : DialogueCommands())
    if (ContainsIgnoringCase(line.substr(2), command)) return LineIsAnUpdateCommand(number, std::string(line));
  return {};
}

// What a TA's device ID or version may put into a file name.
std::string NamePart(const Bytes& bytes) {
  std::string part = FileNameSafe(bytes.substr(0, 32));
  // A name of dots alone would read as a folder of its own to a person.
  if (part.find_first_not_of('.') == std::string::npos) part = "_" + part;
  return part;
}

StampedFiles Backups(const std::string& folder) { return StampedFiles{folder, kBackupPrefix, kBackupSuffix}; }

}  // namespace

std::string SettingsListingProblem(const Bytes& listing) {
  using namespace image_texts;
  if (listing.empty()) return kEmpty;
  if (listing.size() > static_cast<std::size_t>(kCaptureMaxlen)) return ListingTooLarge(listing.size(), kCaptureMaxlen);
  if (listing.size() < kFinalOk.size() || listing.compare(listing.size() - kFinalOk.size(), kFinalOk.size(), kFinalOk) != 0)
    return kNoFinalOk;
  if (listing.size() == kFinalOk.size()) return kNothingToRestore;
  // The lines as the restore sends them: each up to and including a CR,
  // after the LF that ended the line before. What follows the last CR (the
  // LF before the final OK) is no line of its own.
  const std::string_view body(listing.data(), listing.size() - kFinalOk.size());
  int lines = 0;
  for (std::size_t from = 0; from < body.size();) {
    std::size_t cr = body.find('\r', from);
    const bool unended = cr == std::string_view::npos;
    if (unended) cr = body.size();
    std::size_t start = from;
    if (start < cr && body[start] == '\n') ++start;
    from = cr + 1;
    if (unended && start == cr) break;  // the LF before the final OK
    ++lines;
    if (const std::string problem = SettingsLineProblem(lines, body.substr(start, cr - start)); !problem.empty())
      return problem;
  }
  if (lines == 0) return kNothingToRestore;
  return {};
}

Bytes ReadSettingsFile(const std::string& path) {
  Bytes listing;
  try {
    BinaryFile file;
    // Opened without waiting: a named pipe or a device named here must
    // not hold the program (a pipe without a writer would, for ever).
    file.Open(path);
    if (const FileKind kind = file.Kind(); kind != FileKind::Regular)
      throw SettingsFileError(image_texts::NotARegularFile(path, kind));
    const std::int64_t size = file.Size();
    // Refused before it is read: a file of any size may be named.
    if (size > kCaptureMaxlen)
      throw SettingsFileError(image_texts::FileRefused(path, image_texts::ListingTooLarge(size, kCaptureMaxlen)));
    listing.resize(static_cast<std::size_t>(size));
    int got = 0;
    while (got < static_cast<int>(size)) {
      const int n = file.Read(reinterpret_cast<std::uint8_t*>(listing.data()) + got, static_cast<int>(size) - got);
      if (n <= 0) break;
      got += n;
    }
    listing.resize(static_cast<std::size_t>(got));
  } catch (const EInOutError& e) {
    throw SettingsFileError(image_texts::FileUnreadable(path, e.what()));
  }
  if (const std::string problem = SettingsListingProblem(listing); !problem.empty())
    throw SettingsFileError(image_texts::FileRefused(path, problem));
  return listing;
}

void WriteSettingsFile(const std::string& path, const Bytes& listing) { WriteNamedFile(path, listing); }

std::string SettingsBackupFolder() {
  const std::string state = UserStateFolder();
  return state.empty() ? std::string() : JoinPath(state, "ta-verup");
}

std::string SettingsBackupName(const Bytes& ta_id, const Bytes& ta_version, std::chrono::system_clock::time_point when) {
  return Backups({}).Name(when, NamePart(ta_id) + "-" + NamePart(ta_version));
}

std::string WriteSettingsBackup(const Bytes& listing, const Bytes& ta_id, const Bytes& ta_version,
                                const std::string& folder, std::chrono::system_clock::time_point when) {
  if (folder.empty()) throw EInOutError(image_texts::kNoBackupFolder);
  MakeUserFolder(folder);
  const StampedFiles backups = Backups(folder);
  // Two backups in the same millisecond (TAs updated at once, each by its
  // own program) keep both: a name is taken only if nobody has it yet.
  const std::string path = backups.MakeNew(
      SettingsBackupName(ta_id, ta_version, when), kMaxSameNameBackups,
      [&listing](const std::string& p) { return WriteNewFileAtomically(p, listing); }, image_texts::kTooManySameNameBackups);
  // Beyond the newest kept, only backups older than the youngest age kept.
  const std::string cutoff = std::string(kBackupPrefix) + UtcStamp(when - kSettingsBackupMinAge);
  backups.Prune(
      kSettingsBackupsKept, [](const std::string&) { return true; },
      [&cutoff](const std::string& name) { return name.compare(0, cutoff.size(), cutoff) < 0; });
  return path;
}

namespace {

// A path as a shell takes it as one word (a POSIX shell; cmd.exe reads the
// quotes alike): in double quotes when it holds a space or a character a
// shell treats.
std::string QuotedForShell(const std::string& path) {
  if (path.find_first_of(" \t'\"$`&|;<>()*?[]#~!{}") == std::string::npos) return path;
  std::string q = "\"";
  for (const char c : path) {
    if (c == '"' || c == '$' || c == '`') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string SettingsBackupNote(const std::string& backup) {
  return image_texts::BackupNote(backup, QuotedForShell(backup));
}

}  // namespace tav
