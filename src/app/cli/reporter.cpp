#include "app/cli/reporter.h"

#include <cmath>
#include <cstdio>

#include "app/cli/image_info.h"
#include "app/cli/terminal_ui.h"
#include "link/dialogue.h"

namespace tav::cli {

std::string StatusLine(const StatusView& v) { return "== " + v.caption + " =="; }

std::string RateText(const TransferRate& rate) {
  char speed[48];
  const double kb = rate.bytes_per_second / 1024.0;
  if (kb >= 10)
    std::snprintf(speed, sizeof speed, "%.0f KB/s", kb);
  else
    std::snprintf(speed, sizeof speed, "%.1f KB/s", kb);
  return std::string(rate.measured ? "" : "約 ") + speed + "、残り" + DurationText(rate.left);
}

std::string ElapsedText(int seconds) { return "経過 " + std::to_string(seconds) + " 秒"; }

std::string PromptText(const Question& q) {
  return q.text + (q.text.empty() ? "" : " ") + "[y=" + q.yes_word + " / n=" + q.no_word + "]: ";
}

void HumanReporter::StatusChanged(const StatusView& now, unsigned changes) {
  const bool shown = changes & kStatusShown;
  // The live elapsed line belongs to the wait line.
  if (live_elapsed_ && (!now.wait_shown || (changes & (kStatusShown | kStatusWait)))) {
    console_.HideProgress();
    live_elapsed_ = false;
  }
  if ((changes & kStatusGauge) && !now.gauge_shown) console_.HideProgress();
  if (shown || (changes & kStatusCaption)) console_.Out(StatusLine(now));
  if (shown || (changes & kStatusMessage)) {
    console_.Out(now.message);
    if (!now.message_note.empty()) console_.Out(now.message_note);
  }
  if (now.wait_shown && (shown || (changes & kStatusWait))) console_.Out(now.wait_line);
}

void HumanReporter::Progress(const ProgressView& p) {
  std::string note;
  if (p.rate)
    note = RateText(*p.rate);
  else if (p.elapsed_seconds && *p.elapsed_seconds > 0)
    note = ElapsedText(*p.elapsed_seconds);
  console_.ShowProgress(p.percent, note);
}

void HumanReporter::WaitElapsed(int seconds) {
  if (console_.OutIsTerminal()) {
    console_.ShowLive(ElapsedText(seconds));
    live_elapsed_ = true;
  } else if (seconds > 0 && seconds % kPipeElapsedEvery == 0) {
    console_.Out(ElapsedText(seconds));
  }
}

void HumanReporter::StatusHidden() {
  console_.HideProgress();
  live_elapsed_ = false;
}

void HumanReporter::VersionDialog(const std::string& caption, const std::string& body) {
  console_.Out("[" + caption + "]\n" + body);
}

void HumanReporter::Answered(const Question& q, bool yes, AnsweredBy by) {
  const std::string word = yes ? q.yes_word : q.no_word;
  switch (by) {
    case AnsweredBy::User:
      break;  // on the screen as typed
    case AnsweredBy::YesOption:
      console_.Out(PromptText(q) + word + " (--yes)");
      break;
    case AnsweredBy::NoTerminal:
      console_.Out(PromptText(q) + word + " (端末がないため。確認なしで進めるには --yes)");
      break;
    case AnsweredBy::Automatic:
      console_.Out(PromptText(q) + word + " (確認のみのため)");
      break;
    case AnsweredBy::EndOfInput:
      console_.Out(word);  // ends the prompt's line
      break;
  }
}

void HumanReporter::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  const std::string shown = "[" + caption + "]\n" + ToLines(text) + (note.empty() ? "" : "\n" + note);
  if (icon == BoxIcon::Error)
    console_.Err(shown);
  else
    console_.Out(shown);
}

void HumanReporter::Notice(const std::string& text) { console_.Out(text); }

void HumanReporter::Warning(const std::string& text) { console_.Err(text); }

void HumanReporter::ImageReport(const ImageFacts& i) {
  char address[16];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(i.start_address));
  console_.Out("ファイル: " + i.path + "\n" +                                                        //
               "バージョン: " + i.version + "\n" +                                                   //
               "製品ID: " + i.device_id + "\n" +                                                     //
               "開始アドレス: " + address + "\n" +                                                   //
               "データ: " + std::to_string(i.payload_size) + " バイト\n" +                             //
               "ローダーに知らせるサイズ: " + std::to_string(i.announced_size) + " バイト\n" +          //
               "ブロック数: " + std::to_string(i.blocks) + " (1 ブロック " + std::to_string(dialogue::kBlockSize) +
               " バイト)\n" +  //
               "転送時間の目安: " + DurationText(i.transfer_time) + " (" + std::to_string(i.payload_size) +
               " バイト、" + std::to_string(i.baud) + " bit/s)");
}

void HumanReporter::TaReport(const TaCheck& t) {
  console_.Out("[TA の確認]\n"                                                  //
               "TA の製品コード: " + t.product + "\n" +                          //
               "TA の製品ID: " + t.device_id + "\n" +                            //
               "TA のファームウェア領域: " + std::to_string(t.areas) + "\n" +     //
               "TA のバージョン: " + t.version + "\n" +                          //
               "ファイルの製品ID: " + t.image_device_id + "\n" +                  //
               "ファイルのバージョン: " + t.image_version + "\n" +                //
               (t.fits ? kImageFits : kImageDoesNotFit));
}

void HumanReporter::SettingsKept(const std::string& path, bool) { console_.Out(kSettingsKept + path); }

std::string SettingsNotKeptText(const std::string& path, const std::string& error, bool asked_for) {
  const std::string head = asked_for ? std::string(kSettingsOutNotWritten) + "\n"
                                     : kSettingsNotKept + (path.empty() ? "" : path + "\n");
  return head + error + "\n" + kUpdateGoesOn;
}

void HumanReporter::SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) {
  console_.Err(SettingsNotKeptText(path, error, asked_for));
}

void HumanReporter::Result(std::optional<RunResult>, int) {}

}  // namespace tav::cli
