// The words of a run's record, one line kind each, with the values' places
// ({name}, filled by Format). The record repeats what the faces showed; the
// words around it are its own.
#pragma once

#include "os/text_format.h"

namespace tav::record_texts {

// ---- the head
inline constexpr const char* kAction = "動作: {action}";
inline constexpr const char* kActionUpdate = "バージョンアップ";
inline constexpr const char* kActionRestore = "--restore-settings";
inline constexpr const char* kPort = "ポート: {port}、{bps} bit/s";
inline constexpr const char* kImageFile = "ファイル: {path}";
inline constexpr const char* kSettingsFile = "設定値のファイル: {path}";
inline constexpr const char* kStarted = "開始: {when}";

// ---- what was checked
inline constexpr const char* kImageHeader =
    "ファイルのヘッダ: バージョン {version}、製品ID {device_id}、開始アドレス {address}、ローダーに知らせるサイズ {announced} バイト\n"
    "ファイルの大きさ: {file_size} バイト (データ {payload} バイト)";
inline constexpr const char* kTa = "TA: 製品コード {product}、製品ID {device_id}、ファームウェア領域 {areas}、バージョン {version}";
inline constexpr const char* kFits = "判定: 適合する";
inline constexpr const char* kDoesNotFit = "判定: 適合しない";

// ---- what the faces showed
inline constexpr const char* kStatus = "状態: [{caption}] {message}";
inline constexpr const char* kStatusWithNote = "状態: [{caption}] {message}\n{note}";
inline constexpr const char* kWaitLine = "状態: {line}";
inline constexpr const char* kStatusClosed = "状態: (閉じました)";
inline constexpr const char* kWaited = "経過: {seconds} 秒";
inline constexpr const char* kGauge = "進行: {percent} %";
inline constexpr const char* kGaugeWithNote = "進行: {percent} %、{note}";
inline constexpr const char* kDialog = "[{caption}]\n{body}";
inline constexpr const char* kAnswer = "答え: {answer}";
inline constexpr const char* kQuestion = "質問: [{caption}]\n答え: {answer} ({by})";
inline constexpr const char* kQuestionWithText = "質問: [{caption}] {text}\n答え: {answer} ({by})";
// Who answered a question.
inline constexpr const char* kByUser = "入力";
inline constexpr const char* kByOption = "--yes";
inline constexpr const char* kByNoTerminal = "端末なし";
inline constexpr const char* kByAutomatic = "自動";
inline constexpr const char* kByEndOfInput = "入力の終わり";
inline constexpr const char* kBox = "表示: [{caption}]\n{text}";
inline constexpr const char* kErrorBox = "エラー表示: [{caption}]\n{text}";
inline constexpr const char* kNotice = "通知: {text}";
inline constexpr const char* kWarning = "警告: {text}";
inline constexpr const char* kSettingsKept = "設定値を保存しました: {path}";

// ---- the end
inline constexpr const char* kResult = "結果: {result}";
inline constexpr const char* kResultWithStatus = "結果: {result} (終了ステータス {status})";

// ---- the record's own file
inline constexpr const char* kNoFolder = "実行の記録の保存先がわかりません (HOME も XDG_STATE_HOME もありません)";
// Said after the record's path.
inline constexpr const char* kTooManySameName = "同じ名前の記録が多すぎます";

}  // namespace tav::record_texts
