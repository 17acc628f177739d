#include "forms/controls.h"

#include <algorithm>

#include "forms/application.h"

namespace tav {

Control::Control(std::string name, Control* parent, int left, int top, int width, int height)
    : Left(left), Top(top), Width(width), Height(height), name_(std::move(name)), parent_(parent) {
  if (parent_) parent_->children_.push_back(this);
}

Control::~Control() {
  if (parent_) std::erase(parent_->children_, this);
}

TForm* Control::OwnerForm() {
  Control* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(c);
}

void Control::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Changed();
}

void Control::SetEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  Changed();
}

bool Control::Usable() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  return true;
}

int Control::Subscribe(Observer o) {
  observers_.emplace_back(next_observer_, std::move(o));
  return next_observer_++;
}

void Control::Unsubscribe(int id) {
  std::erase_if(observers_, [id](const auto& p) { return p.first == id; });
}

void Control::Changed() {
  auto copy = observers_;  // an observer may unsubscribe
  for (auto& [id, o] : copy) o(*this);
}

void TLabel::SetCaption(std::string c) {
  if (c == caption_) return;
  caption_ = std::move(c);
  Changed();
}

void TButton::SetCaption(std::string c) {
  if (c == caption_) return;
  caption_ = std::move(c);
  Changed();
}

void TButton::Click() {
  if (!Usable()) return;
  if (OnClick) OnClick();
  if (Result != ModalResult::None)
    if (TForm* f = OwnerForm()) f->SetModalResult(Result);
}

void TEdit::SetText(std::string t) {
  if (t == text_) return;
  text_ = std::move(t);
  Changed();
}

void TComboBox::SetItemIndex(int i) {
  if (i < -1 || i >= static_cast<int>(Items.size())) i = -1;
  if (i == index_) return;
  index_ = i;
  Changed();
}

void TComboBox::SetItems(std::vector<std::string> items, int index) {
  if (index < -1 || index >= static_cast<int>(items.size())) index = -1;
  if (items == Items && index == index_) return;
  Items = std::move(items);
  index_ = index;
  Changed();
}

void TComboBox::DropDown() {
  if (OnDropDown) OnDropDown();
}

std::string TComboBox::Text() const { return index_ >= 0 ? Items[static_cast<std::size_t>(index_)] : std::string(); }

void TGauge::SetProgress(long long value) {
  const int shown = static_cast<int>(std::clamp<long long>(value, 0, 100));
  if (shown == progress_) return;
  progress_ = shown;
  ++redraws_;
  Changed();
}

// ---------------------------------------------------------------- TForm

TForm::TForm(std::string name, UiHost& host, int client_width, int client_height)
    : Control(std::move(name), nullptr, 0, 0, client_width, client_height),
      ClientWidth(client_width),
      ClientHeight(client_height),
      host_(host) {
  SetVisible(false);
}

void TForm::SetCaption(std::string c) {
  if (c == caption_) return;
  caption_ = std::move(c);
  Changed();
}

void TForm::SetFocus(Control* c) {
  if (c == focused_) return;
  focused_ = c;
  Changed();
}

void TForm::Show() {
  if (Visible()) return;
  SetVisible(true);
  if (OnShow) OnShow();
}

void TForm::Hide() { SetVisible(false); }

ModalResult TForm::ShowModal() {
  modal_result_ = ModalResult::None;
  in_modal_ = true;
  ModalResult r = ModalResult::Cancel;
  try {
    r = host_.RunModal(*this);
  } catch (...) {
    in_modal_ = false;
    Hide();
    throw;
  }
  in_modal_ = false;
  return r;
}

void TForm::KeyEnter() {
  if (auto* b = dynamic_cast<TButton*>(focused_)) {
    b->Click();
    return;
  }
  for (Control* c : AllControls())
    if (auto* b = dynamic_cast<TButton*>(c); b && b->Default) {
      b->Click();
      return;
    }
}

void TForm::KeyEscape() {
  for (Control* c : AllControls())
    if (auto* b = dynamic_cast<TButton*>(c); b && b->Cancel) {
      b->Click();
      return;
    }
  if (in_modal_) modal_result_ = ModalResult::Cancel;
}

void TForm::CloseRequest() {
  const bool allow = OnCloseQuery ? OnCloseQuery() : true;
  if (!allow) return;
  if (in_modal_)
    modal_result_ = ModalResult::Cancel;
  else
    Hide();
}

void TForm::CloseBox() {
  if (CloseCommandEnabled) CloseRequest();
}

std::vector<Control*> TForm::AllControls() {
  std::vector<Control*> out;
  std::function<void(Control*)> walk = [&](Control* c) {
    for (Control* k : c->Children()) {
      out.push_back(k);
      walk(k);
    }
  };
  walk(this);
  return out;
}

Control* TForm::Find(const std::string& name) {
  for (Control* c : AllControls())
    if (c->Name() == name) return c;
  return nullptr;
}

}  // namespace tav
