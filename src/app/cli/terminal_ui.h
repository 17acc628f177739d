// The terminal face of the application object: message boxes are printed,
// questions are asked on the terminal (or answered by --yes, or answered No
// when there is no terminal), the version dialog shows both versions.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/reporter.h"
#include "forms/application.h"

namespace tav::cli {

// Where typed answers come from.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // One line without its end; nothing when the input has ended or
  // `cancelled` came true while waiting.
  virtual std::optional<std::string> ReadLine(const std::function<bool()>& cancelled) = 0;
};

// How questions are answered.
enum class AnswerMode {
  Ask,     // on the terminal
  Yes,     // --yes: OK and "はい" without asking
  NoTerminal,  // nobody to ask: No
};


// "y", "yes", "ok", "はい" (any letter case, blanks around) mean yes;
// "n", "no", "cancel", "いいえ", "キャンセル" no. Anything else is asked again.
bool IsYes(const std::string& answer);
bool IsNo(const std::string& answer);

inline constexpr const char* kAnswerYesOrNo = "y か n で答えて下さい。";

// CR LF (and a lone CR) to "\n".
std::string ToLines(const std::string& text);

class TerminalUi : public UiHost {
 public:
  // `reader` is used only in AnswerMode::Ask.
  TerminalUi(Reporter& reporter, Outcome& outcome, AnswerMode mode, LineReader* reader)
      : reporter_(reporter), console_(reporter.HumanConsole()), outcome_(outcome), mode_(mode), reader_(reader) {}

  ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
  ModalResult RunModal(TForm& form) override;

  // Lines printed with the version confirmation, below both versions.
  void SetVersionNote(std::function<std::string()> note) { version_note_ = std::move(note); }
  // Lines printed below a message box, from its text (empty: none).
  void SetBoxNote(std::function<std::string(const std::string& text)> note) { box_note_ = std::move(note); }

  // The version confirmation is answered No without asking (--check).
  void DeclineVersions(bool decline) { decline_versions_ = decline; }

  // Ctrl-C: answers an open question with No. False when none is open.
  bool CancelQuestion();
  bool QuestionOpen() const { return question_open_; }

 private:
  // The prompt, then the answer by the mode: true for yes.
  bool Ask(const Question& q);

  Reporter& reporter_;
  Console& console_;
  Outcome& outcome_;
  AnswerMode mode_;
  LineReader* reader_;
  std::function<std::string()> version_note_;
  std::function<std::string(const std::string&)> box_note_;
  bool decline_versions_ = false;
  bool question_open_ = false;
  bool question_cancelled_ = false;
};

}  // namespace tav::cli
