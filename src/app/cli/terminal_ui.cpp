#include "app/cli/terminal_ui.h"

#include "shell/ver_check.h"

namespace tav::cli {

namespace {

// The answer without blanks around it, in lower case.
std::string Normalized(const std::string& answer) {
  const auto first = answer.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = answer.find_last_not_of(" \t\r");
  std::string a = answer.substr(first, last - first + 1);
  for (char& c : a)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return a;
}

}  // namespace

bool IsYes(const std::string& answer) {
  const std::string a = Normalized(answer);
  return a == "y" || a == "yes" || a == "ok" || a == "はい" || a == "ｙ";
}

bool IsNo(const std::string& answer) {
  const std::string a = Normalized(answer);
  return a == "n" || a == "no" || a == "cancel" || a == "いいえ" || a == "キャンセル" || a == "ｎ";
}

std::string ToLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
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
  question_cancelled_ = false;
  for (;;) {
    console_.Prompt(PromptText(q));
    std::optional<std::string> line;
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

bool TerminalUi::CancelQuestion() {
  if (!question_open_) return false;
  question_cancelled_ = true;
  return true;
}

ModalResult TerminalUi::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                   MsgButtons buttons) {
  outcome_.NoteBox(text, caption, icon);
  const std::string note = box_note_ ? box_note_(text) : std::string();
  reporter_.Box(caption, text, icon, note);
  switch (buttons) {
    case MsgButtons::Ok:
      return ModalResult::Ok;
    case MsgButtons::OkCancel:
      if (Ask(Question{caption, "", "OK", "キャンセル", {}, {}})) return ModalResult::Ok;
      outcome_.NoteDeclined();
      return ModalResult::Cancel;
    case MsgButtons::YesNo:
      if (Ask(Question{caption, "", "はい", "いいえ", {}, {}})) return ModalResult::Yes;
      outcome_.NoteDeclined();
      return ModalResult::No;
  }
  return ModalResult::Cancel;
}

ModalResult TerminalUi::RunModal(TForm& form) {
  auto* dlg = dynamic_cast<TVerCheckDlg*>(&form);
  if (!dlg) return UiHost::RunModal(form);
  form.Show();
  const std::string note = version_note_ ? version_note_() : std::string();
  const TVerCheckDlg::Text text = dlg->AsText();
  reporter_.VersionDialog(text.caption, text.ta_label + ": " + text.ta_version + "\n" +        //
                                            text.image_label + ": " + text.image_version + "\n" +  //
                                            (note.empty() ? "" : note + "\n") + text.notes);
  const Question q{text.caption, text.question, text.yes, text.no, text.ta_version, text.image_version};
  if (decline_versions_) {
    reporter_.Answered(q, false, AnsweredBy::Automatic);
    dlg->Answer(false);
  } else {
    dlg->Answer(Ask(q));
  }
  form.Hide();
  const ModalResult r = form.GetModalResult() == ModalResult::None ? ModalResult::Cancel : form.GetModalResult();
  if (r != ModalResult::Ok) outcome_.NoteDeclined();
  return r;
}

}  // namespace tav::cli
