// What the terminal says beyond the window's own texts when something is
// refused: why a port could not be used or failed (with the device and the
// system's words, which no window shows), and why a name given as the
// image is no file.
#pragma once

#include <optional>
#include <string>

#include "os/serial.h"

namespace tav::cli {

// The window's texts these explain.
inline constexpr const char* kPortUnusable = "指定されたポートは使用できません。";
inline constexpr const char* kFileNotFound = "指定されたファイルが見つかりません。";

// Lines to print below a message box with `text` when `error` is the port
// error behind it: the cause of a refused port, the device and the
// system's words of a failure. Empty when `text` is not about it.
std::string PortErrorNote(const std::string& text, const std::optional<PortError>& error);

// Why the erase was not started, from the modem lines read then (ComSignal
// bits): a line per cause, and that the TA was left as it was.
std::string LinesNote(unsigned lines);
// Where the settings' backup is, and the command that plays it back.
std::string BackupNote(const std::string& backup);

// "原因: PATH はファイルではありません (フォルダ)" for a name that exists but
// is no regular file; empty otherwise.
std::string NotAFileNote(const std::string& path);

}  // namespace tav::cli
