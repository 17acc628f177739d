#include "app/qt/forms/form_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include "forms/application.h"
#include "forms/controls.h"
#include "app/qt/forms/widgets.h"

namespace tav {

void RunHandler(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    try {
      Application::Instance().ShowException(e);
    } catch (const std::exception& again) {
      std::fprintf(stderr, "ta-verup: %s\n", e.what());
    }
  }
}

namespace {

QColor FromRgb(unsigned rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

// What a window frame adds to its client area, as far as the window system
// has told us: from this window once shown, else from any shown window.
QSize KnownFrameExtra(const QWidget* w) {
  auto extra = [](const QWidget* x) { return x->frameGeometry().size() - x->geometry().size(); };
  if (w && w->isVisible()) return extra(w);
  for (const QWidget* other : QApplication::topLevelWidgets())
    if (other->isVisible() && other->isWindow() && !extra(other).isEmpty()) return extra(other);
  return {0, 0};
}

// A drop-down list that says when it is about to open (the rows may be
// read again then).
class DropDownBox : public QComboBox {
 public:
  DropDownBox(QWidget* parent, std::function<void()> on_drop_down)
      : QComboBox(parent), on_drop_down_(std::move(on_drop_down)) {}
  void showPopup() override {
    on_drop_down_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> on_drop_down_;
};

}  // namespace

QSize FrameExtraOf(const QWidget* w) { return KnownFrameExtra(w); }

Qt::WindowFlags FormWindow::FlagsFor(const TForm& form) {
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (form.CloseCommandEnabled) f |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
  if (form.AlwaysOnTop) f |= Qt::WindowStaysOnTopHint;
  return f;
}

FormWindow::FormWindow(TForm& form) : QWidget(nullptr, FlagsFor(form)), form_(form) {
  setObjectName(ToQt(form.Name()));
  setFixedSize(form.ClientWidth, form.ClientHeight);
  setFont(FontFor(form, form));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));  // the button face
  setPalette(pal);
  setAutoFillBackground(true);
  widgets_[&form] = this;
  controls_[this] = &form;

  for (Control* c : form.Children()) Create(*c, this);

  // Only the controls in the keyboard order take the focus, in that order.
  std::vector<QWidget*> chain;
  for (Control* c : form.TabOrder)
    if (QWidget* w = WidgetOf(*c)) chain.push_back(w);
  for (auto& [control, w] : widgets_)
    if (w != this && std::find(chain.begin(), chain.end(), w) == chain.end()) w->setFocusPolicy(Qt::NoFocus);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);

  subscriptions_.emplace_back(&form, form.Subscribe([this](Control&) { ApplyForm(); }));
  focus_connection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (applying_focus_ || !now || now->window() != this) return;
    if (Control* c = ControlOf(now); c && c != &form_) form_.SetFocus(c);
  });
  ApplyForm();
}

FormWindow::~FormWindow() {
  disconnect(focus_connection_);
  for (auto& [control, id] : subscriptions_) control->Unsubscribe(id);
}

QWidget* FormWindow::WidgetOf(const Control& c) const {
  auto it = widgets_.find(&c);
  return it == widgets_.end() ? nullptr : it->second;
}

Control* FormWindow::ControlOf(const QWidget* w) const {
  auto it = controls_.find(w);
  return it == controls_.end() ? nullptr : it->second;
}

QWidget* FormWindow::Create(Control& c, QWidget* parent) {
  QWidget* w = nullptr;
  if (dynamic_cast<TLabel*>(&c)) {
    w = new LabelWidget(parent);
  } else if (auto* b = dynamic_cast<TButton*>(&c)) {
    auto* pb = new QPushButton(parent);
    pb->setAutoDefault(false);
    connect(pb, &QPushButton::clicked, this, [b] { RunHandler([b] { b->Click(); }); });
    w = pb;
  } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
    auto* le = new QLineEdit(parent);
    connect(le, &QLineEdit::textEdited, this, [e](const QString& t) { RunHandler([&] { e->SetText(FromQt(t)); }); });
    w = le;
  } else if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    auto* box = new DropDownBox(parent, [cb] { RunHandler([cb] { cb->DropDown(); }); });
    for (const std::string& item : cb->Items) box->addItem(ToQt(item));
    box->setMaxVisibleItems(cb->DropDownCount);
    connect(box, &QComboBox::currentIndexChanged, this, [cb, box](int i) {
      if (box->property("applying").toBool()) return;
      RunHandler([&] { cb->SetItemIndex(i); });
    });
    w = box;
  } else if (dynamic_cast<TGauge*>(&c)) {
    w = new GaugeWidget(parent);
  } else if (auto* p = dynamic_cast<TPanel*>(&c)) {
    w = new PanelWidget(parent, p->White, p->SingleBorder);
  } else if (auto* bv = dynamic_cast<TBevel*>(&c)) {
    w = new BevelWidget(parent, bv->Lowered);
  } else if (auto* im = dynamic_cast<TImage*>(&c)) {
    w = new PictureWidget(parent, im->Picture, c.Width, c.Height);
  } else {
    w = new QWidget(parent);
  }
  w->setObjectName(ToQt(c.Name()));
  w->setFont(FontFor(c, form_));
  w->setGeometry(c.Left, c.Top, c.Width, c.Height);
  widgets_[&c] = w;
  controls_[w] = &c;
  for (Control* child : c.Children()) Create(*child, w);
  subscriptions_.emplace_back(&c, c.Subscribe([this](Control& changed) { Apply(changed); }));
  Apply(c);
  return w;
}

void FormWindow::Apply(Control& c) {
  QWidget* w = WidgetOf(c);
  if (!w) return;
  if (auto* l = dynamic_cast<TLabel*>(&c)) {
    auto* lw = static_cast<LabelWidget*>(w);
    lw->setText(ToQt(l->Caption()));
    lw->setCentered(l->Alignment == TLabel::Align::Center);
    lw->setTextColor(FromRgb(l->TextColor));
    // A label whose size follows its text keeps at least its designed size
    // and grows when the text needs more.
    if (l->AutoSize)
      lw->setGeometry(QRect(QPoint(c.Left, c.Top), lw->textSize().expandedTo(QSize(c.Width, c.Height))));
  } else if (auto* b = dynamic_cast<TButton*>(&c)) {
    static_cast<QPushButton*>(w)->setText(ToQt(b->Caption()));
  } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
    auto* le = static_cast<QLineEdit*>(w);
    const QString t = ToQt(e->Text());
    if (le->text() != t) le->setText(t);
  } else if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    auto* box = static_cast<QComboBox*>(w);
    box->setProperty("applying", true);
    // Rows read again (the ports present) replace those shown.
    QStringList rows;
    for (const std::string& item : cb->Items) rows << ToQt(item);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    if (shown != rows) {
      box->clear();
      box->addItems(rows);
    }
    if (box->currentIndex() != cb->ItemIndex()) box->setCurrentIndex(cb->ItemIndex());
    box->setProperty("applying", false);
  } else if (auto* g = dynamic_cast<TGauge*>(&c)) {
    static_cast<GaugeWidget*>(w)->setProgress(g->Progress());
  }
  if (w != this) {
    w->setEnabled(c.Enabled());
    w->setVisible(c.Visible());
  }
}

void FormWindow::ApplyForm() {
  const QString title = ToQt(form_.Caption());
  if (windowTitle() != title) setWindowTitle(title);
  if (isEnabled() != form_.Enabled()) setEnabled(form_.Enabled());
  if (form_.Visible() && !isVisible())
    ShowWindow();
  else if (!form_.Visible() && isVisible())
    hide();
  ApplyFocus();
}

void FormWindow::ShowWindow() {
  const Qt::WindowFlags flags = FlagsFor(form_);
  if (windowFlags() != flags) setWindowFlags(flags);
  if (form_.CenterOnScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize outer = size() + KnownFrameExtra(this);
    move((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2);
  } else {
    move(form_.Left, form_.Top);
  }
  show();
  raise();
  activateWindow();
}

void FormWindow::ApplyFocus() {
  Control* f = form_.Focused();
  QWidget* w = f ? WidgetOf(*f) : nullptr;
  if (!w || w == this || w->focusPolicy() == Qt::NoFocus || focusWidget() == w) return;
  applying_focus_ = true;
  w->setFocus(Qt::OtherFocusReason);
  applying_focus_ = false;
}

void FormWindow::SetModal(bool modal) {
  const Qt::WindowModality m = modal ? Qt::ApplicationModal : Qt::NonModal;
  if (windowModality() == m) return;
  const bool shown = isVisible();
  if (shown) hide();
  setWindowModality(m);
  if (shown) show();
}

void FormWindow::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void FormWindow::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      RunHandler([this] { form_.KeyEnter(); });
      return;
    case Qt::Key_Escape:
      e->accept();
      RunHandler([this] { form_.KeyEscape(); });
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void FormWindow::closeEvent(QCloseEvent* e) {
  // The window only hides when its model says so.
  e->ignore();
  if (form_.CloseCommandEnabled)
    RunHandler([this] { form_.CloseBox(); });
  else if (form_.OnCloseQuery)
    RunHandler([this] { form_.CloseRequest(); });
}

}  // namespace tav
