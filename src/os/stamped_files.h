// A folder of files named by the moment they were made
// ("<prefix>20261216T031952.123Z-<what><suffix>"): the time in UTC, so that
// the names sort as the files were written, and only the newest few kept.
// A run's records and the settings' backups are kept so.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tav {

// "20261216T031952.123Z".
std::string UtcStamp(std::chrono::system_clock::time_point when);

// `text` for a part of a file name: every byte that is no letter, digit,
// "." or "-" becomes "_".
std::string FileNameSafe(std::string_view text);

struct StampedFiles {
  std::string folder;
  std::string_view prefix;  // "run-"
  std::string_view suffix;  // ".log"

  // "<prefix><stamp>-<what><suffix>".
  std::string Name(std::chrono::system_clock::time_point when, const std::string& what) const;
  // Whether `name` is named so (by any time and `what`).
  bool Holds(const std::string& name) const;

  // Makes the file `name` with `create` (false: a file has that name
  // already), else "<stem>-2<suffix>", "-3" and on: two programs told the
  // same name each keep their own. Returns the path made; throws
  // EInOutError naming the path and `too_many` when the numbers run out
  // past `most`.
  std::string MakeNew(const std::string& name, int most, const std::function<bool(const std::string& path)>& create,
                      const std::string& too_many) const;

  // Of the files Holds names and `ours` accepts, those beyond the newest
  // `kept` are removed where `removable` accepts them.
  void Prune(std::size_t kept, const std::function<bool(const std::string& name)>& ours,
             const std::function<bool(const std::string& name)>& removable) const;
};

}  // namespace tav
