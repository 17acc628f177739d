// The Qt face's own words: its message boxes' buttons (the Win32 face takes
// the system's) and what it leaves on standard error, which the window
// never shows. The renderer sees only the forms, so these are not the
// shell's.
#pragma once

#include "os/text_format.h"

namespace tav::qt_texts {

// A message box's buttons as a Japanese desktop names them.
inline constexpr const char* kOkButton = "OK";
inline constexpr const char* kCancelButton = "キャンセル";
inline constexpr const char* kYesButton = "はい";
inline constexpr const char* kNoButton = "いいえ";

inline constexpr const char* kBackupNotKept = "ta-verup: 設定値の控えを保存できません: {error}\n";
inline constexpr const char* kRecordNotKept = "ta-verup: 実行の記録を書き込めません: {error}\n";

}  // namespace tav::qt_texts
