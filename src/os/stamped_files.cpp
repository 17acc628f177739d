#include "os/stamped_files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "os/file.h"
#include "os/user_files.h"

namespace tav {
namespace {

// "20261216T031952.123Z"
constexpr std::size_t kStampLength = 20;

}  // namespace

std::string UtcStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return stamp;
}

std::string FileNameSafe(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    if (!plain) c = '_';
  }
  return safe;
}

std::string StampedFiles::Name(std::chrono::system_clock::time_point when, const std::string& what) const {
  return std::string(prefix) + UtcStamp(when) + "-" + what + std::string(suffix);
}

bool StampedFiles::Holds(const std::string& name) const {
  return name.size() >= prefix.size() + kStampLength + suffix.size() && name.rfind(prefix, 0) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string StampedFiles::MakeNew(const std::string& name, int most,
                                  const std::function<bool(const std::string& path)>& create,
                                  const std::string& too_many) const {
  const std::string stem = name.substr(0, name.size() - suffix.size());
  std::string path = JoinPath(folder, name);
  for (int n = 2; !create(path); ++n) {
    if (n > most) throw EInOutError(path + ": " + too_many);
    path = JoinPath(folder, stem + "-" + std::to_string(n) + std::string(suffix));
  }
  return path;
}

void StampedFiles::Prune(std::size_t kept, const std::function<bool(const std::string& name)>& ours,
                         const std::function<bool(const std::string& name)>& removable) const {
  std::vector<std::string> names;
  for (const std::string& n : FileNamesIn(folder))
    if (Holds(n) && ours(n)) names.push_back(n);
  if (names.size() <= kept) return;
  // The stamp right after the prefix: by name is by age.
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kept < names.size(); ++i)
    if (removable(names[i])) RemoveFile(JoinPath(folder, names[i]));
}

}  // namespace tav
