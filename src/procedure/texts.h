// The texts of an update run: its messages shown in more than one step,
// and what every face says around a run (the start-up question, a refused
// Start, the version confirmation, the endings), reached by name, never
// recognised by comparing them.
#pragma once

namespace tav::texts {

// ---- the utility
inline constexpr const char* kAppTitle = "ISDN TA バージョンアップ ユーティリティ";
inline constexpr const char* kUtilityVersion = "3.01";

// ---- before a run: the start-up question, and Start refused
inline constexpr const char* kStartUpCaption = "ご確認下さい";
inline constexpr const char* kStartUpQuestion =
    "バージョンアップを開始しますと本機TAに接続されている機器は\r\n使用できなくなります。\r\n\r\n接続されている機器の使用状況を確認の上バージョンアップを\r\n開始して下さい。\r\n\r\nバージョンアップを開始しますか？";
inline constexpr const char* kSelectionCheck = "選択確認";
inline constexpr const char* kChooseFile = "ファイル名を選択して下さい。";
inline constexpr const char* kFileNotFound = "指定されたファイルが見つかりません。";

// ---- the version confirmation
inline constexpr const char* kVersionCaption = "バージョンの確認";
inline constexpr const char* kCurrentVersion = "現在のバージョン";
inline constexpr const char* kNewVersion = "新しいバージョン";
inline constexpr const char* kTransferQuestion = "プログラムを転送しますか？";
// One notice in two lines, broken where the dialog breaks it.
inline constexpr const char* kVersionNotice1 = "ホームページの注意をよくご覧になってから、バージョン";
inline constexpr const char* kVersionNotice2 = "アップを行ってください。";
inline constexpr const char* kYes = "はい";
inline constexpr const char* kNo = "いいえ";

// ---- while a run goes on
// In place of the progress while the run only waits.
inline constexpr const char* kPleaseWait = "しばらくお待ち下さい。";
inline constexpr const char* kRestarting = "再起動中";
inline constexpr const char* kRestartingMsg = "再起動中です。";
inline constexpr const char* kEraseCaption = "消去中";
inline constexpr const char* kErasing = "機器のプログラムを消去中です。";
inline constexpr const char* kTransferCaption = "バージョンアップ中";
inline constexpr const char* kTransferring = "ファームウェアファイルを転送中です。";
inline constexpr const char* kSettingCaption = "設定中";
// The restore after an update, and one asked for alone.
inline constexpr const char* kRestoringAfterUpdate = "設定値をバージョンアップ前の値に戻しています。";
inline constexpr const char* kSettingsRestoring = "保存された設定値を本器に戻しています。";

// ---- endings
inline constexpr const char* kError = "エラー";
inline constexpr const char* kDone = "完了";
inline constexpr const char* kNoRestart =
    "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kVerupFailed = "バージョンアップに失敗しました。";
// The TA did not come back with the image's version.
inline constexpr const char* kVerupFailedRestart =
    "バージョンアップに失敗しました\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kComplete =
    "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
inline constexpr const char* kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n設定値を確認し、必要であれば再度設定して下さい。";
inline constexpr const char* kSettingsRestored = "保存された設定値を本器に戻しました。";
inline constexpr const char* kSettingsRestoreFailed =
    "設定値を戻すのに失敗しました。\r\n\r\n設定値を確認し、必要であれば再度設定して下さい。";
// Said after Msg_timeout when the image on disk is no longer the one checked.
inline constexpr const char* kImageChanged = "ファームウェアファイルが確認後に変更されたため、転送しませんでした。";
// The TA is no product this utility updates.
inline constexpr const char* kWrongProduct = "製品IDが異なっています。 製品を確認して下さい。";
inline constexpr const char* kWrongFile = "製品IDが異なっています。正しいファイルを選択して下さい。";
inline constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kPortUnusable = "指定されたポートは使用できません。";
// An abort once the TA has begun to erase its program.
inline constexpr const char* kAbortedErased =
    "バージョンアップを中止しました。\r\n機器のプログラムは消去されています。\r\nTAの電源を一度切ってから入れ直し、もう一度バージョンアップを行って下さい。";
// Said after a run that answered "N" at one of the TA's prompts.
inline constexpr const char* kSwitchOffIfSilent = "TAが応答しない場合は、TAの電源を一度切ってから入れ直して下さい。";
// The reason the system shows for a log-off, shutdown or sleep held back.
inline constexpr const char* kRunUnderWayReason = "バージョンアップ中です。完了するまでお待ち下さい。";
// A run ended because the PC went to sleep (which no program may refuse).
inline constexpr const char* kSleepEnded = "PCがスリープ状態になるため、バージョンアップを中止しました。";
inline constexpr const char* kSleepEndedErased =
    "PCがスリープ状態になるため、バージョンアップを中止しました。\r\n機器のプログラムは消去されています。\r\nTAの電源を一度切ってから入れ直し、もう一度バージョンアップを行って下さい。";

}  // namespace tav::texts
