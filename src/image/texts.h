// The texts of the files a user hands over: the image's header read and
// the saved settings listings, each sentence whole with its values' places.
#pragma once

#include <cstdint>
#include <string>

#include "os/file.h"
#include "os/text_format.h"

namespace tav {

// The header read's text for an image too large to announce to the TA.
inline constexpr const char* kTextImageTooLarge = "ファイルが大きすぎます";

namespace image_texts {

// ---- why a listing is none a TA could have sent
inline constexpr const char* kEmpty = "ファイルが空です。";
inline constexpr const char* kNoFinalOk = "設定値の一覧ではありません (最後が \"OK\" の行で終わっていません)。";
inline constexpr const char* kNothingToRestore = "戻す設定値がありません (\"OK\" の行だけです)。";

inline std::string ListingTooLarge(std::int64_t size, int max) {
  return Format("設定値の一覧としては大きすぎます ({size} バイト、最大 {max} バイト)。", {{"size", size}, {"max", max}});
}

// ---- why line `line` (counted from 1) of a listing could not stand in one
inline std::string LineTooLong(int line, std::size_t size, int max) {
  return Format("{line} 行目が長すぎます ({size} バイト、最大 {max} バイト)。設定値の一覧ではありません。",
                {{"line", line}, {"size", size}, {"max", max}});
}
// `byte` as the file holds it, "0x1B".
inline std::string LineNotAscii(int line, std::size_t at, const std::string& byte) {
  return Format("{line} 行目の {at} バイト目が ASCII の文字ではありません ({byte})。設定値の一覧ではありません。",
                {{"line", line}, {"at", at}, {"byte", byte}});
}
inline std::string LineIsAnAnswer(int line, const std::string& text) {
  return Format("{line} 行目 \"{text}\" は TA の確認への答えです。設定値ではありません。", {{"line", line}, {"text", text}});
}
inline std::string LineNotAt(int line) {
  return Format("{line} 行目が \"AT\" で始まっていません。設定値の一覧ではありません。", {{"line", line}});
}
inline std::string LineIsAnUpdateCommand(int line, const std::string& text) {
  return Format("{line} 行目 \"{text}\" はバージョンアップの手順のコマンドです。設定値ではありません。",
                {{"line", line}, {"text", text}});
}

// ---- a settings file that cannot be read
// What a path names instead of a file.
inline const char* FileKindWords(FileKind kind) {
  switch (kind) {
    case FileKind::Directory: return "フォルダ";
    case FileKind::Fifo: return "名前付きパイプ";
    case FileKind::Device: return "デバイス";
    case FileKind::Socket: return "ソケット";
    case FileKind::Regular:
    case FileKind::Other: break;
  }
  return "ファイル以外のもの";
}
inline std::string NotARegularFile(const std::string& path, FileKind kind) {
  return Format("{path}: 通常のファイルではありません ({kind})。", {{"path", path}, {"kind", FileKindWords(kind)}});
}
// `why` is one of the sentences above.
inline std::string FileRefused(const std::string& path, const std::string& why) {
  return Format("{path}: {why}", {{"path", path}, {"why", why}});
}
inline std::string FileUnreadable(const std::string& path, const std::string& error) {
  return Format("{path}: 設定値ファイルを読めません ({error})。", {{"path", path}, {"error", error}});
}

// ---- the backups
inline constexpr const char* kNoBackupFolder = "設定値の控えの保存先がわかりません (HOME も XDG_STATE_HOME もありません)";
// Said after the backup's path.
inline constexpr const char* kTooManySameNameBackups = "同じ名前の控えが多すぎます";
// Where a run's backup is and the command that plays it back (two lines);
// `quoted` is the path as a shell takes it.
inline std::string BackupNote(const std::string& path, const std::string& quoted) {
  return Format("設定値のバックアップ: {path}\nta-verup-cli --restore-settings {quoted} で書き戻せます。",
                {{"path", path}, {"quoted", quoted}});
}

}  // namespace image_texts
}  // namespace tav
