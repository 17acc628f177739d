// What the terminal says below a box, beyond the texts every face shows:
// why a port could not be used or failed (with the device and the system's
// words, which no window shows), why the erase was not started, why a name
// given as the image is no file, and where the settings' backup is.
#pragma once

#include <string>

#include "procedure/run_view.h"

namespace tav::cli {

// Lines to print below `box` for what lies behind it: the cause of a
// refused port, the device and the system's words of a failing one, the
// modem lines that kept the erase from starting, why a name is no file.
// Empty when nothing does.
std::string CauseNote(const RunBox& box);

// Why the erase was not started, from the modem lines read then (ComSignal
// bits): a line per cause, and that the TA was left as it was.
std::string LinesNote(unsigned lines);
// Why the transfer stalled after the erase, from the modem lines read then.
std::string TransferLinesNote(unsigned lines);
// Where the settings' backup is, and the command that plays it back.
std::string BackupNote(const std::string& backup);

// "原因: PATH はファイルではありません (フォルダ)" for a name that exists but
// is no regular file; empty otherwise.
std::string NotAFileNote(const std::string& path);

}  // namespace tav::cli
