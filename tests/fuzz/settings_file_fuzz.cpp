// The settings-file reader: any file may be named for a restore. It must
// accept exactly the files a plain reading of its rules accepts, give back
// an accepted file byte for byte, refuse every other with a reason, and an
// accepted file's playback must fit the settings buffer and send no line
// longer than a TA takes.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/ta_link.h"
#include "procedure/update_run.h"
#include "image/settings_file.h"
#include "sim/ta_model.h"

namespace tav::fuzz {
namespace {

struct Script {
  std::string file;
};

template <typename A>
void Visit(A& a, Script& s) {
  a.Str(s.file, 12000);
}

const std::string kFinalOk = "\r\nOK\r\n";

// The rules as they read: ends with the final OK, something before it,
// within the capture's limit; every line (from a CR to the next, an LF
// after the CR not counted; what follows the last CR counts unless it is
// nothing or that LF) at most kSettingsLineMax bytes of printable ASCII,
// starting with "AT", no answer "Y" or "N" alone, and none of the update's
// own commands (%MLR, &Vlup, \T99) in it, in any letter case.
bool LineAccepted(const std::string& line) {
  if (line.size() > static_cast<std::size_t>(kSettingsLineMax)) return false;
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  if (line.size() < 2 || line[0] != 'A' || line[1] != 'T') return false;
  std::string upper = line.substr(2);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* command : {"%MLR", "&VLUP", "\\T99"})
    if (upper.find(command) != std::string::npos) return false;
  return true;
}

bool ReferenceAccepts(const std::string& f) {
  if (f.empty() || f.size() > static_cast<std::size_t>(kCaptureMaxlen)) return false;
  if (f.size() <= kFinalOk.size() || f.substr(f.size() - kFinalOk.size()) != kFinalOk) return false;
  const std::string body = f.substr(0, f.size() - kFinalOk.size());
  std::vector<std::string> lines;
  std::string line;
  for (const char c : body) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() && line != "\n") lines.push_back(line);
  if (lines.empty()) return false;
  for (std::string& l : lines) {
    if (!l.empty() && l[0] == '\n') l.erase(0, 1);
    if (!LineAccepted(l)) return false;
  }
  return true;
}

const std::string& TempPath() {
  static const std::string path = "/tmp/tav_fuzz_settings_" + std::to_string(::getpid());
  return path;
}

void Run(const Script& s) {
  const std::string& path = TempPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(s.file.data(), static_cast<std::streamsize>(s.file.size()));
  }
  const bool accepts = ReferenceAccepts(s.file);
  const std::string problem = SettingsListingProblem(s.file);
  FUZZ_CHECK(problem.empty() == accepts);
  Bytes read;
  bool refused = false;
  try {
    read = ReadSettingsFile(path);
  } catch (const SettingsFileError& e) {
    refused = true;
    const std::string what = e.what();
    FUZZ_CHECK(what.rfind(path + ": ", 0) == 0 && what.size() > path.size() + 2);
  }
  FUZZ_CHECK(refused != accepts);
  if (!accepts) return;
  FUZZ_CHECK(read == s.file);

  // The playback, in a buffer the size of the settings buffer with a guard behind.
  std::vector<std::uint8_t> buffer(kValbufSize + kGuardSize, 0xA5);
  std::memcpy(buffer.data(), read.data(), read.size());
  const int length = UpdateRun::MakePlayback(buffer.data(), static_cast<int>(read.size()));
  FUZZ_CHECK(length == static_cast<int>(read.size()) - 6 + 12);
  for (std::size_t i = kValbufSize; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == 0xA5);
  const std::string list(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
  FUZZ_CHECK(list.size() >= 12 && list.compare(list.size() - 12, 12, "AT&W\rAT\\T99\r") == 0);
  // Every line sent: up to its CR, an LF in front, at most the longest a TA
  // takes (the last recorded line may run into the save command).
  std::size_t from = 0;
  while (from < list.size()) {
    const std::size_t cr = list.find('\r', from);
    FUZZ_CHECK(cr != std::string::npos);
    FUZZ_CHECK(cr - from <= static_cast<std::size_t>(kSettingsLineMax) + 1 + 4);
    from = cr + 1;
  }
}

std::vector<std::pair<std::string, Script>> Seeds() {
  auto seed = [](std::string f) {
    Script s;
    s.file = std::move(f);
    return s;
  };
  const std::string listing(sim::kDefaultListing);
  std::string lf;
  for (int i = 0; i < 40; ++i) lf += "ATS" + std::to_string(100 + i) + "=0\n";
  std::string at_limit;
  while (at_limit.size() + 11 + 6 <= static_cast<std::size_t>(kCaptureMaxlen)) at_limit += "ATS123=45\r\n";
  at_limit.resize(static_cast<std::size_t>(kCaptureMaxlen) - 6, 'x');
  return {
      {"default", seed(listing + kFinalOk)},
      {"only-ok", seed(kFinalOk)},
      {"empty", seed("")},
      {"no-final-ok", seed(listing)},
      {"binary", seed(std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10))},
      {"nul-in-line", seed(std::string("ATS0=0\0\r\n", 9) + kFinalOk)},
      {"longest-line", seed("AT" + std::string(254, 'S') + "\r\n" + kFinalOk)},
      {"line-too-long", seed("AT" + std::string(255, 'S') + "\r\n" + kFinalOk)},
      {"lf-line-ends", seed(lf + kFinalOk)},
      {"shift-jis", seed("AT%N\x83\x65\x83X\r\n" + kFinalOk)},
      {"bom", seed("\xEF\xBB\xBF" + listing + kFinalOk)},
      {"update-dialogue", seed("AT&Vlup\r\nY\r\nY\r\n" + kFinalOk)},
      {"restart-in-a-line", seed("ATS0=0%mlr\r\n" + kFinalOk)},
      {"blank-line", seed("ATS0=0\r\n\r\nATS7=60\r\n" + kFinalOk)},
      {"at-limit", seed(at_limit + kFinalOk)},
      {"over-limit", seed(at_limit + "x" + kFinalOk)},
      {"short", seed("A" + kFinalOk)},
      {"no-cr-before-ok", seed("ATS0=0" + kFinalOk)},
  };
}

}  // namespace
}  // namespace tav::fuzz

TAV_FUZZ_TARGET([] {})
