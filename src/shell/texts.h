// The texts of the windows: the main window, the status dialog and the
// versions' dialog (the run's own texts are procedure/texts.h). The desktop
// faces' few words of their own are the face's (app/qt/texts.h): the
// renderers see only the forms, never the shell.
#pragma once

#include "os/text_format.h"

namespace tav {

// The font the forms are designed in.
inline constexpr const char* kFormFont = "ＭＳ Ｐゴシック";

// ---- the main window
inline constexpr const char* kMainCaption = "バージョンアップユーティリティ";
inline constexpr const char* kFileFilter = "ﾌｧｰﾑｳｪｱﾌｧｲﾙ(RM*.*)|RM*.???";
inline constexpr const char* kModelsLabel = "RM620/R620  Windows10";
inline constexpr const char* kTitleLabel = "バージョンアップ ユーティリティ";
inline constexpr const char* kFileLabel = "ファイル名";
inline constexpr const char* kBrowseButton = "参照";
inline constexpr const char* kPortLabel = "接続ポート";
inline constexpr const char* kSpeedLabel = "ボーレート";
// The two notices, broken into the lines the window breaks them into.
inline constexpr const char* kHowTo1 = "本機にプログラムを転送する場合は，接続ポートと、接続方式、";
inline constexpr const char* kHowTo2 = "ファームウェアファイルを選択し、実行ボタンをクリックしてください。";
inline constexpr const char* kCaution1 = "バージョンアップ中は、他のプログラムを起動していますと";
inline constexpr const char* kCaution2 = "バージョンアップを失敗することがあります。他のプログラ";
inline constexpr const char* kCaution3 = "ムを終了させてからご利用ください。";
inline constexpr const char* kRunButton = "実行";
inline constexpr const char* kQuitButton = "終了";

// ---- the status dialog
inline constexpr const char* kStatusCaption = "バージョンアップ中";
inline constexpr const char* kAbortButton = "中止";
inline constexpr const char* kAbortQuestion = "バージョンアップを中止します。よろしいですか？";

// ---- the run's record
inline constexpr const char* kBackupNotWritten = "設定値のバックアップを書き込めませんでした: {error}";

}  // namespace tav
