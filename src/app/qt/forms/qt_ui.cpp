/*
 * Puts form models on the desktop: it keeps a window for each attached form and runs dialogs over
 * whichever of them is active. Attach fills windows_, lookups by form go through WindowOf, and
 * DetachAll empties the list, so a form must outlive its entry there. A modal run switches the
 * form's window to modal and back around the base class's own run. Button presses come back to the
 * models as ModalResult values.
 */
#include "app/qt/forms/qt_ui.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <utility>

#include "forms/controls.h"
#include "app/qt/forms/widgets.h"
#include "app/qt/texts.h"

namespace tav {
namespace {

QString BoxText(const std::string& text) {
  // The pairs go first: if single CRs were replaced before them, "a\r\nb" would end up with two
  // line breaks instead of one.
  QString t = ToQt(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// The buttons as a Japanese desktop names them, and no pictures on them
// (some desktops' styles put one on every dialog button).
void NameButtons(QMessageBox& box) {
  static const std::pair<QMessageBox::StandardButton, const char*> kNames[] = {
      {QMessageBox::Ok, qt_texts::kOkButton},
      {QMessageBox::Cancel, qt_texts::kCancelButton},
      {QMessageBox::Yes, qt_texts::kYesButton},
      {QMessageBox::No, qt_texts::kNoButton},
  };
  for (const auto& [which, name] : kNames) {
    // Null for a button this box lacks, so the box must have been given its standard buttons
    // before it comes here.
    QAbstractButton* b = box.button(which);
    if (!b) continue;
    b->setText(QString::fromUtf8(name));
    b->setIcon(QIcon());
  }
}

ModalResult FromQtButton(int b) {
  switch (b) {
    case QMessageBox::Ok: return ModalResult::Ok;
    case QMessageBox::Cancel: return ModalResult::Cancel;
    case QMessageBox::Yes: return ModalResult::Yes;
    case QMessageBox::No: return ModalResult::No;
    // Also covers NoButton, which Qt reports for a button that is not a standard one.
    default: return ModalResult::Cancel;
  }
}

}  // namespace

QtUi::~QtUi() { DetachAll(); }

// Attaching the same form again returns its present window. The reference survives growth of the
// list, since the list holds pointers, and ends with DetachAll.
FormWindow& QtUi::Attach(TForm& form) {
  if (FormWindow* w = WindowOf(form)) return *w;
  windows_.push_back(std::make_unique<FormWindow>(form));
  return *windows_.back();
}

void QtUi::DetachAll() { windows_.clear(); }

FormWindow* QtUi::WindowOf(const TForm& form) const {
  for (const auto& w : windows_)
    if (&w->Form() == &form) return w.get();
  return nullptr;
}

QWidget* QtUi::ActiveParent() const {
  // The box belongs to the active window when that is one of ours and usable.
  QWidget* active = QApplication::activeWindow();
  for (const auto& w : windows_)
    if (w.get() == active && w->isVisible() && w->isEnabled()) return w.get();
  return nullptr;
}

ModalResult QtUi::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                             MsgButtons buttons) {
  QMessageBox box(ActiveParent());
  box.setIcon(QtIcon(icon));
  box.setWindowTitle(ToQt(caption));
  // Plain, so that < or & in a message shows as written and is not read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(BoxText(text));
  box.setWindowModality(Qt::ApplicationModal);
  switch (buttons) {
    case MsgButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
    case MsgButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MsgButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  NameButtons(box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // No clicked button counts as Cancel, even in a box that has only Ok.
  return clicked ? FromQtButton(box.standardButton(clicked)) : FromQtButton(QMessageBox::Cancel);
}

ModalResult QtUi::RunModal(TForm& form) {
  FormWindow* w = WindowOf(form);
  // The destructor runs after the base call has yielded its result, and also when an exception
  // leaves it, so modality is undone on both ways out. A form without a window skips both steps.
  struct ModalScope {
    FormWindow* w;
    explicit ModalScope(FormWindow* win) : w(win) {
      if (w) w->SetModal(true);
    }
    ~ModalScope() {
      if (w) w->SetModal(false);
    }
  } scope(w);
  return UiHost::RunModal(form);
}

QStringList QtUi::NameFilters(const std::string& filter) {
  QStringList parts = ToQt(filter).split(QLatin1Char('|'));
  QStringList out;
  // Takes the parts in pairs: "Text|*.txt|All|*" gives "Text (*.txt)" and "All (*)". A last part
  // without a partner is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
  return out;
}

std::optional<std::string> QtUi::OpenFileDialog(const std::string& filter) {
  // Qt's own dialog, so that it looks the same everywhere; the filter shows
  // its description only, as the description already names the pattern.
  QFileDialog dialog(ActiveParent());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // This mode also accepts a typed name that does not exist, so the caller has to expect a path
  // without a file.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(filter));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // Encoded the way Qt passes names to the file system, for use in file calls.
  return QFile::encodeName(files.first()).toStdString();
}

std::pair<int, int> QtUi::ScreenSize() const {
  const QRect g = QGuiApplication::primaryScreen()->geometry();
  return {g.width(), g.height()};
}

std::pair<int, int> QtUi::FrameExtra(const TForm& form) const {
  QSize extra = FrameExtraOf(WindowOf(form));
  if (extra.isEmpty()) {
    // Nothing shown yet: ask the window system about a window of the same
    // kind. A window manager may tell only once a window is mapped; then
    // this stays 0 x 0.
    QWidget probe(nullptr, FormWindow::FlagsFor(form));
    probe.setFixedSize(form.ClientWidth, form.ClientHeight);
    // Creates the native window without showing it; until then windowHandle() is null.
    probe.winId();
    if (QWindow* handle = probe.windowHandle()) {
      const QMargins m = handle->frameMargins();
      // Margins of 1 left, 1 right, 30 top and 1 bottom give 2 x 31.
      extra = QSize(m.left() + m.right(), m.top() + m.bottom());
    }
  }
  return {extra.width(), extra.height()};
}

}  // namespace tav
