#include "record/record_view.h"

#include <cstdio>

#include "os/file.h"
#include "procedure/texts.h"

namespace tav {
namespace {

const char* ActionName(RecordView::Action action) {
  switch (action) {
    case RecordView::Action::RestoreSettings: return "--restore-settings";
    case RecordView::Action::Update: break;
  }
  return "バージョンアップ";
}

const char* AnsweredByName(AnsweredBy by) {
  switch (by) {
    case AnsweredBy::User: return "入力";
    case AnsweredBy::YesOption: return "--yes";
    case AnsweredBy::NoTerminal: return "端末なし";
    case AnsweredBy::Automatic: return "自動";
    case AnsweredBy::EndOfInput: return "入力の終わり";
  }
  return "";
}

// The image's header and size.
std::string ImageRecordLine(const ImageHeader& image) {
  char address[16];
  std::snprintf(address, sizeof address, "%02X%02X%02X%02X", image.start_address[0], image.start_address[1],
                image.start_address[2], image.start_address[3]);
  const unsigned announced = (unsigned{image.announced_size[0]} << 24) | (unsigned{image.announced_size[1]} << 16) |
                             (unsigned{image.announced_size[2]} << 8) | unsigned{image.announced_size[3]};
  return "ファイルのヘッダ: バージョン " + AnsiToUtf8(image.version) + "、製品ID " + AnsiToUtf8(image.device_id) +
         "、開始アドレス " + address + "、ローダーに知らせるサイズ " + std::to_string(announced) + " バイト\n" +
         "ファイルの大きさ: " + std::to_string(image.file_size) + " バイト (データ " + std::to_string(image.payload_size) +
         " バイト)";
}

std::string TaRecordLine(const TaFacts& ta) {
  return "TA: 製品コード " + AnsiToUtf8(ta.product) + "、製品ID " + AnsiToUtf8(ta.device_id) + "、ファームウェア領域 " +
         std::to_string(ta.areas) + "、バージョン " + AnsiToUtf8(ta.version);
}

}  // namespace

void RecordView::Head(Action action, const std::string& port, int bits_per_second, const std::string& file) {
  record_.Line(std::string("動作: ") + ActionName(action));
  record_.Line("ポート: " + port + "、" + std::to_string(bits_per_second) + " bit/s");
  record_.Line((action == Action::RestoreSettings ? "設定値のファイル: " : "ファイル: ") + file);
}

void RecordView::ImageChecked(const ImageHeader& image) {
  record_.Line(ImageRecordLine(image));
  if (tracer_) tracer_->ExpectPayload(image.payload_size, ImagePayloadSha256(image_));
}

void RecordView::StageBegins(const RunStage& stage) { Status(stage.caption, stage.message); }

void RecordView::Progress(const RunProgress& progress) { Gauge(progress.percent); }

bool RecordView::ConfirmVersions(const VersionPair& versions) {
  VersionDialog(texts::kVersionCaption, std::string(texts::kCurrentVersion) + ": " + AnsiToUtf8(versions.ta) + "\n" +
                                            texts::kNewVersion + ": " + AnsiToUtf8(versions.image));
  return true;
}

void RecordView::TaIdentified(const TaFacts& ta) { record_.Line(TaRecordLine(ta)); }

void RecordView::Ended(const RunEnding& ending) { record_.Line("結果: " + RunResultName(ending.result)); }

void RecordView::Status(const std::string& caption, const std::string& message, const std::string& note) {
  record_.Line("状態: [" + caption + "] " + message + (note.empty() ? "" : "\n" + note));
  tenth_ = -1;
}

void RecordView::WaitLine(const std::string& line) { record_.Line("状態: " + line); }

void RecordView::Waited(int seconds) {
  if (seconds % 10 == 0) record_.Line("経過: " + std::to_string(seconds) + " 秒");
}

void RecordView::StatusClosed() { record_.Line("状態: (閉じました)"); }

void RecordView::Gauge(long long percent, const std::string& note) {
  const long long tenth = percent / 10;
  if (tenth == tenth_) return;
  tenth_ = tenth;
  record_.Line("進行: " + std::to_string(percent) + " %" + (note.empty() ? "" : "、" + note));
}

void RecordView::VersionDialog(const std::string& caption, const std::string& body) {
  record_.Line("[" + caption + "]\n" + body);
}

void RecordView::Answered(bool yes) { record_.Line(std::string("答え: ") + (yes ? texts::kYes : texts::kNo)); }

void RecordView::Answered(const std::string& caption, const std::string& text, const std::string& word, AnsweredBy by) {
  record_.Line("質問: [" + caption + "]" + (text.empty() ? std::string() : " " + text) + "\n答え: " + word + " (" +
               AnsweredByName(by) + ")");
}

void RecordView::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  record_.Line(std::string(icon == BoxIcon::Error ? "エラー表示" : "表示") + ": [" + caption + "]\n" + text +
               (note.empty() ? "" : "\n" + note));
}

void RecordView::Notice(const std::string& text) { record_.Line("通知: " + text); }

void RecordView::Warning(const std::string& text) { record_.Line("警告: " + text); }

void RecordView::Fits(bool fits) { record_.Line(std::string("判定: ") + (fits ? "適合する" : "適合しない")); }

void RecordView::SettingsKept(const std::string& path) { record_.Line("設定値を保存しました: " + path); }

void RecordView::Result(std::optional<RunResult> result, int exit_status) {
  record_.Line("結果: " + RunResultName(result) + " (終了ステータス " + std::to_string(exit_status) + ")");
}

}  // namespace tav
