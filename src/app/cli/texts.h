// The texts of the terminal program: what it prints around the run's own
// texts (procedure/texts.h), each sentence whole with its values' places
// ({name}, filled by Format). The words a user may type as an answer are
// here too.
#pragma once

#include <string>

#include "os/text_format.h"

namespace tav::cli {

// ---- questions on the terminal
// What counts as yes or no (after blanks and letter case are set aside).
inline constexpr const char* kYesWords[] = {"y", "yes", "ok", "はい", "ｙ"};
inline constexpr const char* kNoWords[] = {"n", "no", "cancel", "いいえ", "キャンセル", "ｎ"};
inline constexpr const char* kAnswerYesOrNo = "y か n で答えて下さい。";
// The buttons of a box that asks to go on.
inline constexpr const char* kOkWord = "OK";
inline constexpr const char* kCancelWord = "キャンセル";
// A question answered without asking: the prompt with its answer, and why.
inline constexpr const char* kAnsweredByOption = "{prompt}{answer} (--yes)";
inline constexpr const char* kAnsweredNoTerminal = "{prompt}{answer} (端末がないため。確認なしで進めるには --yes)";
inline constexpr const char* kAnsweredCheckOnly = "{prompt}{answer} (確認のみのため)";

// ---- progress and waits
// "約 40 秒", "約 3 分 20 秒", "約 25 時間 54 分".
inline constexpr const char* kAboutSeconds = "約 {s} 秒";
inline constexpr const char* kAboutMinutes = "約 {m} 分 {s} 秒";
inline constexpr const char* kAboutHours = "約 {h} 時間 {m} 分";
// The least time the transfer of the image takes at the line's speed.
inline constexpr const char* kTransferEstimate = "{duration} ({bytes} バイト、{baud} bit/s)";
inline constexpr const char* kTransferTimeNote = "転送時間の目安: {estimate}";
// The rate over the last seconds and the time left at it; until a second
// is measured, the line's own speed, marked as an estimate.
inline constexpr const char* kRateMeasured = "{speed}、残り{left}";
inline constexpr const char* kRateEstimated = "約 {speed}、残り{left}";
inline constexpr const char* kElapsed = "経過 {seconds} 秒";
// The progress bar on a pipe, a line every tenth.
inline constexpr const char* kProgressLine = "進捗 {percent}%";
inline constexpr const char* kProgressLineWithNote = "進捗 {percent}% ({note})";

// ---- aborting
inline constexpr const char* kCannotAbortNow = "現在は中止できません。このままお待ち下さい。";
// From the last block's hand-over: the TA decides, then runs the new
// firmware whose settings are still to come back, so the run must go on to
// its end.
inline constexpr const char* kMustFinish =
    "バージョンアップを最後まで行う必要があるため、中止できません。このままお待ち下さい。";
inline constexpr const char* kAbortedNotice = "中止しました。";
inline constexpr const char* kNotCompleted = "バージョンアップは完了していません。";
// Before the erase, under a terminal whose close cannot be held back.
inline constexpr const char* kCloseCannotWait =
    "この画面 (タブ) を閉じるとバージョンアップは直ちに打ち切られ、TA はプログラムが消去されたままになります。"
    "完了するまで閉じないで下さい。";
// --help's lines on what else is taken as Ctrl-C, and on the port names
// the system takes, one text per system.
inline constexpr const char* kInterruptHelpPosix =
    "Ctrl-\\ (SIGQUIT)、終了の要求 (SIGTERM) と\n"
    "端末の切断 (SIGHUP) も Ctrl-C と同じに扱います。\n";
inline constexpr const char* kInterruptHelpWin32 =
    "Ctrl-Break、\n"
    "コンソールを閉じる操作、ログオフとシャットダウンも Ctrl-C と同じに扱います。\n";
inline constexpr const char* kPortNameKindsPosix = "COM1〜COM9 またはデバイスのパス";
inline constexpr const char* kPortNameKindsWin32 = "COM1、COM12 などの COM ポート名、または \\\\.\\ で始まる名前";
inline constexpr const char* kPortNamesHelpPosix =
    "  --port NAME      接続ポート: COM1〜COM9、またはデバイスのパス (既定 COM1)\n"
    "                   COMn は環境変数 TA_VERUP_COMn のデバイスを使います\n"
    "                   (未設定なら /dev/ttyS<n-1>)\n";
inline constexpr const char* kPortNamesHelpWin32 =
    "  --port NAME      接続ポート: COM1、COM12 などデバイス マネージャーに出る名前、\n"
    "                   または \\\\.\\COM12 の形の名前 (既定 COM1)\n";

// ---- --info and --check
inline constexpr const char* kImageReport =
    "ファイル: {path}\n"
    "バージョン: {version}\n"
    "製品ID: {device_id}\n"
    "開始アドレス: {address}\n"
    "データ: {payload} バイト\n"
    "ローダーに知らせるサイズ: {announced} バイト\n"
    "ブロック数: {blocks} (1 ブロック {block_size} バイト)\n"
    "転送時間の目安: {estimate}";
// `verdict` is kImageFits or kImageDoesNotFit.
inline constexpr const char* kTaReport =
    "[TA の確認]\n"
    "TA の製品コード: {product}\n"
    "TA の製品ID: {device_id}\n"
    "TA のファームウェア領域: {areas}\n"
    "TA のバージョン: {version}\n"
    "ファイルの製品ID: {image_device_id}\n"
    "ファイルのバージョン: {image_version}\n"
    "{verdict}";
inline constexpr const char* kImageFits = "判定: このファイルはこの TA に適合します。";
inline constexpr const char* kImageDoesNotFit = "判定: このファイルはこの TA に適合しません。";

// ---- the settings' backup and the run's record
inline constexpr const char* kSettingsKept = "設定値を保存しました: ";
inline constexpr const char* kSettingsNotKept = "設定値のバックアップを書き込めませんでした: ";
// The file --settings-out names, which is not the backup; the error names it.
inline constexpr const char* kSettingsOutNotWritten = "--settings-out で指定されたファイルに設定値を書き込めませんでした。";
inline constexpr const char* kRecordNotKept = "実行の記録を書き込めませんでした: ";
inline constexpr const char* kUpdateGoesOn = "バージョンアップはこのまま続けます。";

// ---- why a run failed, below its box
inline constexpr const char* kCause = "原因: {cause}";
inline constexpr const char* kDetail = "詳細: {detail}";
inline constexpr const char* kDsrOff = "原因: DSR がオフです\n";
inline constexpr const char* kDcdOn = "原因: DCD (キャリア検出) がオンです\n";
inline constexpr const char* kRingOn = "原因: RI (着信) がオンです\n";
inline constexpr const char* kCtsStaysOff = "原因: CTS がオフのままです (TA が受信を止めています)\n";
inline constexpr const char* kNotErasedCheckCable = "TA の消去は始めていません。ケーブルと接続を確認して下さい。";
inline constexpr const char* kErasedCheckCable = "TA のプログラムは消去された後です。ケーブルと接続を確認して下さい。";
// `kind` in the image layer's words for what a path names.
inline constexpr const char* kNotAFile = "原因: {path} はファイルではありません ({kind})";

// ---- --list-ports, --scan, --port auto
inline constexpr const char* kNoPorts = "シリアルポートが見つかりません。";
inline constexpr const char* kScanNoAnswer = "応答がありません";
// A scan with no hold to be had: no port is asked.
inline constexpr const char* kScanRefused = "ポートを確保できないため、どのポートにも問い合わせていません。";
inline constexpr const char* kScanFound =
    "{port}: 製品コード {product}、製品ID {device_id}、ファームウェア領域 {areas}、バージョン {version}";
inline constexpr const char* kScanFailed = "{port}: {why}";
inline constexpr const char* kScanFailedDetail = "{port}: {why} ({detail})";
// --port auto and --ports auto: the ports found, or why none is taken.
inline constexpr const char* kAutoFound = "このファイルに適合する TA のポート: ";
inline constexpr const char* kAutoNone = "このファイルに適合する TA がどのポートにも見つかりません。";
inline constexpr const char* kAutoSeveral = "このファイルに適合する TA が複数のポートにあります: ";
inline constexpr const char* kAutoChoose =
    "--port でポートを指定するか、--ports auto でそのすべてを指定して下さい。";

// ---- several ports at once
// A TA's row of the versions' table.
inline constexpr const char* kVersionRow = "{port}  {product}  {device_id}  領域 {areas}  {before} → {after}\n";
inline constexpr const char* kSummaryHead = "[まとめ]\n";
inline constexpr const char* kSummaryRow = "{port}  {ta}  {before} → {after}  {result}";
inline constexpr const char* kSummaryBackup = "  設定値: {path}";
inline constexpr const char* kSummaryRecord = "  記録: {path}";
inline constexpr const char* kFailedPorts = "失敗したポート: {ports}\n";
inline constexpr const char* kRestoreFailedPorts = "設定値が戻らなかったポート: {ports}\n";
inline constexpr const char* kCancelledPorts = "中止または取り止めたポート: {ports}\n";
// A port's result in the summary, and with its reason.
inline constexpr const char* kResultUpdated = "完了";
inline constexpr const char* kResultUpdatedRestoreFailed = "完了 (戻らなかった設定値あり)";
inline constexpr const char* kResultFailed = "失敗";
inline constexpr const char* kResultDeclined = "取り止め";
inline constexpr const char* kResultAborted = "中止";
inline constexpr const char* kResultSettingsRestored = "設定値を復元";
inline constexpr const char* kResultSettingsRestoreFailed = "設定値の復元に失敗";
inline constexpr const char* kResultWhy = "{result} ({why})";

}  // namespace tav::cli
