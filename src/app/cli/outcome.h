// What happened in a run, as far as the exit status cares.
#pragma once

#include <string>

#include "platform/application.h"

namespace tav::cli {

// The two final reports of a completed update.
inline constexpr const char* kSuccessText =
    "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
inline constexpr const char* kSuccessCaption = "完了";
inline constexpr const char* kRestoreFailureText =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n"
    "設定値を確認し、必要であれば再度設定して下さい。";

class Outcome {
 public:
  // Every message box shown.
  void NoteBox(const std::string& text, const std::string& caption, MsgIcon icon);
  // A confirmation answered No (the start-up question, the version dialog).
  void NoteDeclined() { declined_ = true; }
  // The user aborted the run (Ctrl-C).
  void NoteAborted() { aborted_ = true; }

  bool Succeeded() const { return success_; }
  bool RestoreFailed() const { return restore_failed_; }
  bool Declined() const { return declined_; }
  bool Aborted() const { return aborted_; }
  bool ErrorShown() const { return error_shown_; }

  // 0 success, 4 restore failed, 3 declined or aborted, 1 anything else.
  int ExitStatus() const;

 private:
  bool success_ = false;
  bool restore_failed_ = false;
  bool declined_ = false;
  bool aborted_ = false;
  bool error_shown_ = false;
};

}  // namespace tav::cli
