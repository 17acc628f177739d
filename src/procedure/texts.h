// Messages of the update procedure shown in more than one step.
#pragma once

namespace tav::texts {

inline constexpr const char* kError = "エラー";
inline constexpr const char* kNoRestart =
    "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kVerupFailed = "バージョンアップに失敗しました。";
// Said after Msg_timeout when the image on disk is no longer the one checked.
inline constexpr const char* kImageChanged = "ファームウェアファイルが確認後に変更されたため、転送しませんでした。";
inline constexpr const char* kWrongFile = "製品IDが異なっています。正しいファイルを選択して下さい。";
inline constexpr const char* kRestarting = "再起動中";
inline constexpr const char* kRestartingMsg = "再起動中です。";
inline constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
inline constexpr const char* kPortUnusable = "指定されたポートは使用できません。";
inline constexpr const char* kSettingCaption = "設定中";

}  // namespace tav::texts
