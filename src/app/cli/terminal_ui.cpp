/*
 * Settles the yes-or-no questions of a run and prints its boxes. The public calls build a Question
 * and hand it to Ask, which answers at once by the mode or loops over typed lines until IsYes or
 * IsNo accepts one. The answer goes to the reporter, and a No to a confirmation is noted in the
 * outcome too. CancelQuestion and Ask share two flags: the one call sets the cancel flag, and the
 * reader waiting inside the other polls it.
 */
#include "app/cli/terminal_ui.h"

#include <algorithm>
#include <iterator>

#include "app/cli/texts.h"
#include "os/file.h"
#include "procedure/texts.h"

namespace tav::cli {

namespace {

// The answer without blanks around it, in lower case.
std::string Normalized(const std::string& answer) {
  const auto first = answer.find_first_not_of(" \t\r");
  // A blank line becomes the empty string, which is in neither word list, so Ask puts the question
  // again.
  if (first == std::string::npos) return {};
  const auto last = answer.find_last_not_of(" \t\r");
  std::string a = answer.substr(first, last - first + 1);
  // Only the bytes of A to Z change, so the UTF-8 bytes of "はい" pass untouched; " Yes\r" ends up
  // as "yes".
  for (char& c : a)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return a;
}

}  // namespace

bool IsYes(const std::string& answer) {
  const std::string a = Normalized(answer);
  return std::find(std::begin(kYesWords), std::end(kYesWords), a) != std::end(kYesWords);
}

bool IsNo(const std::string& answer) {
  const std::string a = Normalized(answer);
  return std::find(std::begin(kNoWords), std::end(kNoWords), a) != std::end(kNoWords);
}

std::string ToLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The LF of a CR LF pair is skipped, as the CR has already given the line end: "a\r\nb"
      // becomes "a\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool TerminalUi::Ask(const Question& q) {
  switch (mode_) {
    case AnswerMode::Yes:
      reporter_.Answered(q, true, AnsweredBy::YesOption);
      return true;
    case AnswerMode::NoTerminal:
      reporter_.Answered(q, false, AnsweredBy::NoTerminal);
      return false;
    case AnswerMode::Ask:
      break;
  }
  reporter_.BeforePrompt(q);
  question_open_ = true;
  // Cleared for each question, or a cancel of an earlier one would answer this one as well.
  question_cancelled_ = false;
  for (;;) {
    console_.Prompt(PromptText(q));
    std::optional<std::string> line;
    // With no reader, `line` stays empty and the question ends as at the end of input, with No.
    if (reader_) line = reader_->ReadLine([this] { return question_cancelled_; });
    if (!line) {
      // End of input or Ctrl-C: the line the user was typing is not finished.
      question_open_ = false;
      reporter_.Answered(q, false, AnsweredBy::EndOfInput);
      return false;
    }
    console_.PromptAnswered();
    if (IsYes(*line) || IsNo(*line)) {
      question_open_ = false;
      reporter_.Answered(q, IsYes(*line), AnsweredBy::User);
      return IsYes(*line);
    }
    // Neither: a slip of the keyboard must not decide, so ask again.
    console_.Out(kAnswerYesOrNo);
  }
}

// Only sets the flag; the question stays open until the reader returns and Ask closes it.
bool TerminalUi::CancelQuestion() {
  if (!question_open_) return false;
  question_cancelled_ = true;
  return true;
}

void TerminalUi::Show(const RunBox& box, const std::string& note) {
  outcome_.NoteBox(box.text, box.caption, box.icon);
  reporter_.Box(box.caption, box.text, box.icon, note);
}

bool TerminalUi::AskOkCancel(const RunBox& box) {
  Show(box);
  // The question's own text is empty because Show has just printed the box.
  if (Ask(Question{box.caption, "", kOkWord, kCancelWord, {}, {}})) return true;
  outcome_.NoteDeclined();
  return false;
}

bool TerminalUi::ConfirmVersions(const VersionPair& versions, const std::string& note) {
  const std::string ta = AnsiToUtf8(versions.ta);
  const std::string image = AnsiToUtf8(versions.image);
  return AskVersions(std::string(texts::kCurrentVersion) + ": " + ta + "\n" + texts::kNewVersion + ": " + image +
                         "\n" + (note.empty() ? "" : note + "\n"),
                     Question{texts::kVersionCaption, texts::kTransferQuestion, texts::kYes, texts::kNo, ta, image});
}

bool TerminalUi::ConfirmVersionTable(const std::string& table) {
  return AskVersions(table, Question{texts::kVersionCaption, texts::kTransferQuestion, texts::kYes, texts::kNo, {}, {}});
}

bool TerminalUi::AskVersions(const std::string& shown, const Question& q) {
  reporter_.VersionDialog(texts::kVersionCaption, shown + texts::kVersionNotice1 + texts::kVersionNotice2);
  bool yes = false;
  // This comes before the mode, so the answer is No even under AnswerMode::Yes; the dialog above
  // is still shown.
  if (decline_versions_)
    reporter_.Answered(q, false, AnsweredBy::Automatic);
  else
    yes = Ask(q);
  if (!yes) outcome_.NoteDeclined();
  return yes;
}

}  // namespace tav::cli
