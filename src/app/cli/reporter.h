// Everything the terminal face tells the user goes through a reporter: the
// status dialog's changes, questions with their answers, message boxes,
// reports (an image's header, the TA's identity, where the settings were
// kept) and the run's result. One reporter writes lines for people, the
// other one JSON object per line for programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/console.h"
#include "app/cli/texts.h"
#include "os/clock.h"
#include "procedure/run_view.h"
#include "record/record_view.h"

namespace tav::cli {

// What the status dialog shows.
struct StatusView {
  std::string caption;
  std::string message;
  std::string message_note;  // a line the face adds below the message (empty: none)
  bool wait_shown = false;   // the line asking the user to wait, instead of the gauge
  std::string wait_line;
  bool gauge_shown = false;
  int percent = 0;
};

// Which parts of a StatusView changed since the last report.
enum StatusChange : unsigned {
  kStatusShown = 1,  // the dialog has just come on screen
  kStatusCaption = 2,
  kStatusMessage = 4,
  kStatusWait = 8,    // the wait line came or went
  kStatusGauge = 16,  // the gauge came or went
};

// How fast the transfer goes and how long it has left.
struct TransferRate {
  double bytes_per_second = 0;
  bool measured = false;  // false: by the line's speed, nothing measured yet
  Micros left{0};
};

struct ProgressView {
  int percent = 0;
  std::optional<TransferRate> rate;   // during the transfer
  std::optional<int> elapsed_seconds;  // during the other waits
};

// A question and the words of its two answers.
struct Question {
  std::string caption;  // of the box or dialog that asks
  std::string text;     // empty when the box's text is the question
  std::string yes_word, no_word;
  // The version confirmation's two versions (empty otherwise).
  std::string ta_version, image_version;
};

// Who answered a question (as the record names it too).
using ::tav::AnsweredBy;

// An image's header as --info tells it.
struct ImageFacts {
  std::string path;
  std::string version, device_id;
  std::uint32_t start_address = 0;
  std::int64_t payload_size = 0;
  std::uint32_t announced_size = 0;  // the size the loader is told
  std::int64_t blocks = 0;           // blocks the transfer sends
  int baud = 0;
  Micros transfer_time{0};
};

// The TA as the identification found it, and the image beside it (--check).
struct TaCheck {
  std::string product, device_id, version;
  int areas = 1;
  std::string image_device_id, image_version;
  bool fits = false;
};

std::string StatusLine(const StatusView& v);
// "11.3 KB/s、残り約 3 秒" (the line's speed marked as an estimate).
std::string RateText(const TransferRate& rate);
// "経過 12 秒".
std::string ElapsedText(int seconds);
// The question's prompt with its choices: "TEXT [y=はい / n=いいえ]: ".
std::string PromptText(const Question& q);
// What is said on standard error when the listing could not be written.
std::string SettingsNotKeptText(const std::string& path, const std::string& error, bool asked_for);

class Reporter {
 public:
  // `console`: the human streams; a question's prompt is written to its
  // standard output, an error to its standard error.
  explicit Reporter(Console& console) : console_(console) {}
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  Console& HumanConsole() { return console_; }

  virtual void StatusChanged(const StatusView& now, unsigned changes) = 0;
  virtual void Progress(const ProgressView& progress) = 0;
  // Once a second while the dialog shows its wait line.
  virtual void WaitElapsed(int seconds) = 0;
  virtual void StatusHidden() = 0;

  // The version confirmation is about to be asked (both versions, the
  // transfer's estimate in `note`).
  virtual void VersionDialog(const std::string& caption, const std::string& body) = 0;
  // A question is about to be asked on the terminal (its prompt follows on
  // the human console).
  virtual void BeforePrompt(const Question&) {}
  // A question was answered; a typed answer is already on the screen.
  virtual void Answered(const Question& q, bool yes, AnsweredBy by) = 0;
  // `note`: what the terminal adds below the box's text (empty: nothing).
  virtual void Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) = 0;

  // A line for the user on standard output; a warning on standard error.
  virtual void Notice(const std::string& text) = 0;
  virtual void Warning(const std::string& text) = 0;

  virtual void ImageReport(const ImageFacts& image) = 0;
  virtual void TaReport(const TaCheck& ta) = 0;
  virtual void SettingsKept(const std::string& path, bool asked_for) = 0;
  // The listing could not be written (`asked_for`: to the file
  // --settings-out names, else the backup into its folder `path`); the
  // update goes on.
  virtual void SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) = 0;

  virtual void Result(std::optional<RunResult> result, int exit_status) = 0;

 protected:
  Console& console_;
};

// Lines for people; errors on standard error.
class HumanReporter : public Reporter {
 public:
  explicit HumanReporter(Console& console) : Reporter(console) {}

  void StatusChanged(const StatusView& now, unsigned changes) override;
  void Progress(const ProgressView& progress) override;
  void WaitElapsed(int seconds) override;
  void StatusHidden() override;
  void VersionDialog(const std::string& caption, const std::string& body) override;
  void Answered(const Question& q, bool yes, AnsweredBy by) override;
  void Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) override;
  void Notice(const std::string& text) override;
  void Warning(const std::string& text) override;
  void ImageReport(const ImageFacts& image) override;
  void TaReport(const TaCheck& ta) override;
  void SettingsKept(const std::string& path, bool asked_for) override;
  void SettingsNotKept(const std::string& path, const std::string& error, bool asked_for) override;
  void Result(std::optional<RunResult> result, int exit_status) override;

  // On a pipe, a line for the wait every this many seconds.
  static constexpr int kPipeElapsedEvery = 10;

 private:
  bool live_elapsed_ = false;  // the elapsed line stands in place below the wait line
};

}  // namespace tav::cli
