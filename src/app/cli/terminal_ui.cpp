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

bool TerminalUi::Ask(const std::string& prompt, const std::string& yes_word, const std::string& no_word) {
  const std::string choices = prompt + (prompt.empty() ? "" : " ") + "[y=" + yes_word + " / n=" + no_word + "]: ";
  switch (mode_) {
    case AnswerMode::Yes:
      console_.Out(choices + yes_word + " (--yes)");
      return true;
    case AnswerMode::NoTerminal:
      console_.Out(choices + no_word + " (端末がないため。確認なしで進めるには --yes)");
      return false;
    case AnswerMode::Ask:
      break;
  }
  question_open_ = true;
  question_cancelled_ = false;
  for (;;) {
    console_.Prompt(choices);
    std::optional<std::string> line;
    if (reader_) line = reader_->ReadLine([this] { return question_cancelled_; });
    if (!line) {
      // End of input or Ctrl-C: the line the user was typing is not finished.
      question_open_ = false;
      console_.Out(no_word);
      return false;
    }
    console_.PromptAnswered();
    if (IsYes(*line) || IsNo(*line)) {
      question_open_ = false;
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
  const std::string shown = "[" + caption + "]\n" + ToLines(text) + (note.empty() ? "" : "\n" + note);
  if (icon == MsgIcon::Error)
    console_.Err(shown);
  else
    console_.Out(shown);
  switch (buttons) {
    case MsgButtons::Ok:
      return ModalResult::Ok;
    case MsgButtons::OkCancel:
      if (Ask("", "OK", "キャンセル")) return ModalResult::Ok;
      outcome_.NoteDeclined();
      return ModalResult::Cancel;
    case MsgButtons::YesNo:
      if (Ask("", "はい", "いいえ")) return ModalResult::Yes;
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
  console_.Out("[" + text.caption + "]\n" +                        //
               text.ta_label + ": " + text.ta_version + "\n" +       //
               text.image_label + ": " + text.image_version + "\n" +  //
               (note.empty() ? "" : note + "\n") + text.notes);
  dlg->Answer(Ask(text.question, text.yes, text.no));
  form.Hide();
  const ModalResult r = form.GetModalResult() == ModalResult::None ? ModalResult::Cancel : form.GetModalResult();
  if (r != ModalResult::Ok) outcome_.NoteDeclined();
  return r;
}

}  // namespace tav::cli
