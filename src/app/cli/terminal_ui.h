// The terminal's boxes and questions: boxes are printed, questions are
// asked on the terminal (or answered by --yes, or answered No when there is
// no terminal), the version confirmation shows both versions.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/reporter.h"
#include "procedure/run_view.h"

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


// CR LF (and a lone CR) to "\n".
std::string ToLines(const std::string& text);

class TerminalUi {
 public:
  // `reader` is used only in AnswerMode::Ask.
  TerminalUi(Reporter& reporter, Outcome& outcome, AnswerMode mode, LineReader* reader)
      : reporter_(reporter), console_(reporter.HumanConsole()), outcome_(outcome), mode_(mode), reader_(reader) {}

  // A box, printed; `note`: lines the terminal adds below its text.
  void Show(const RunBox& box, const std::string& note = {});
  // A box that asks OK or Cancel (the start-up question): true for OK.
  bool AskOkCancel(const RunBox& box);
  // The version confirmation: both versions, `note` below them (the
  // transfer's estimate); true to go on.
  bool ConfirmVersions(const VersionPair& versions, const std::string& note);

  // The version confirmation for several TAs at once: their lines as one
  // table, answered once; true to go on with them all.
  bool ConfirmVersionTable(const std::string& table);
  // The version confirmation is answered No without asking (--check).
  void DeclineVersions(bool decline) { decline_versions_ = decline; }

  // Ctrl-C: answers an open question with No. False when none is open.
  bool CancelQuestion();
  bool QuestionOpen() const { return question_open_; }

 private:
  // The prompt, then the answer by the mode: true for yes.
  bool Ask(const Question& q);
  // The versions' dialog showing `shown`, then its question `q`.
  bool AskVersions(const std::string& shown, const Question& q);

  Reporter& reporter_;
  Console& console_;
  Outcome& outcome_;
  AnswerMode mode_;
  LineReader* reader_;
  bool decline_versions_ = false;
  bool question_open_ = false;
  bool question_cancelled_ = false;
};

}  // namespace tav::cli
