// The words of the port and file layers, in one place: what each kind of
// port error says, and the reasons a file, a folder or a port's hold is
// refused. The exceptions carry them as their what() (or, with the
// system's own words, as a port error's detail), so that every face shows
// the same sentence for the same failure.
#pragma once

#include "os/text_format.h"

namespace tav {

// The file layer's own texts (EInOutError::what()).
inline constexpr const char* kTextReadPastEnd = "ファイルの末尾以降を読み取りました";
inline constexpr const char* kTextAccessDenied = "ファイルへのアクセスが拒否されました";
// Another run of this program holds the port (in a PortError's detail).
inline constexpr const char* kTextPortHeldByRun = "ta-verup の別の実行が使用中です";

namespace os_texts {

// ---- a port error's what(), one per kind
inline constexpr const char* kPortNotFound = "デバイスが見つかりません";
inline constexpr const char* kPortBusy = "ポートは使用中です";
inline constexpr const char* kPortAccessDenied = "ポートへのアクセスが拒否されました";
inline constexpr const char* kPortNotSerial = "シリアルポートではありません";
inline constexpr const char* kPortSettingsRefused = "ポートが通信設定を受け付けません";
inline constexpr const char* kPortGone = "デバイスとの接続が切れました";
inline constexpr const char* kPortNotOpen = "ポートが開いていません";
inline constexpr const char* kPortNoHold = "ポートを確保できません";
inline constexpr const char* kPortFailed = "ポートの入出力に失敗しました";

// ---- a port error's detail
// The device a port was found as is not present now.
inline constexpr const char* kDeviceAbsent = "{port}: {device} の機器がありません";
// Where a hold could not be had; `why` in the system's words or one below.
inline constexpr const char* kNoHoldAt = "{label}: {path}: {why}";
inline constexpr const char* kHeldByRunAt = "{label}: {held} ({path})";
inline constexpr const char* kIsSymlink = "シンボリックリンクです";
inline constexpr const char* kNotAFolder = "フォルダではありません";
inline constexpr const char* kNotARegularFile = "通常のファイルではありません";
inline constexpr const char* kOthersFolder = "他のユーザーのフォルダです";
inline constexpr const char* kOthersFile = "他のユーザーのファイルです";
// No private folder for the holds: why XDG_RUNTIME_DIR is none, and why
// the fallback folder is none either.
inline constexpr const char* kRuntimeDirNotOurs = "XDG_RUNTIME_DIR ({xdg}) は自分のフォルダではありません、{fallback}: {why}";
inline constexpr const char* kRuntimeDirMissing = "XDG_RUNTIME_DIR がありません、{fallback}: {why}";

// ---- files and folders written for the user (EInOutError::what())
inline constexpr const char* kAccessDeniedTo = "{denied}: {path}";
inline constexpr const char* kSystemError = "{path}: {error}";
inline constexpr const char* kPipeWithoutReader = "{path}: 名前付きパイプを読んでいるプログラムがありません";
// `kind` is one of the words below.
inline constexpr const char* kNotWrittenInto = "{path}: 通常のファイルでも名前付きパイプでもないため、書き込みません ({kind})";
inline constexpr const char* kKindFolder = "フォルダ";
inline constexpr const char* kKindDevice = "デバイス";
inline constexpr const char* kKindSocket = "ソケット";
inline constexpr const char* kKindOther = "ファイル以外のもの";
inline constexpr const char* kFolderIsLink = "{path}: シンボリックリンクのため使いません";
inline constexpr const char* kFolderOthers = "{path}: 他のユーザーのフォルダのため使いません";

// ---- the system's own words, where it has none
inline constexpr const char* kErrorCode = "エラー {code}";

}  // namespace os_texts
}  // namespace tav
