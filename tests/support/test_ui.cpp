#include "support/test_ui.h"

namespace tav::test {

ModalResult TestUi::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                               MsgButtons buttons) {
  boxes.push_back(ShownBox{text, caption, icon, buttons, loop_.Now()});
  if (on_box) on_box(boxes.back());
  if (!box_answers.empty()) {
    const ModalResult r = box_answers.front();
    box_answers.pop_front();
    return r;
  }
  return buttons == MsgButtons::YesNo ? ModalResult::Yes : ModalResult::Ok;
}

ModalResult TestUi::RunModal(TForm& form) {
  modal_forms.push_back(form.Name());
  form.Show();
  ModalResult r = ModalResult::Ok;
  if (on_modal) r = on_modal(form);
  if (r == ModalResult::None) r = form.GetModalResult();
  if (r == ModalResult::None) r = ModalResult::Cancel;
  form.SetModalResult(r);
  form.Hide();
  return r;
}

std::optional<std::string> TestUi::OpenFileDialog(const std::string& filter) {
  open_file_filters.push_back(filter);
  return open_file_result;
}

}  // namespace tav::test
