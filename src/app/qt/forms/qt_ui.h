// The desktop face: message boxes, the open-file dialog, the screen, and a
// real window for each form model.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "app/qt/forms/form_window.h"

class QWidget;

namespace tav {

class QtUi : public UiHost {
 public:
  QtUi() = default;
  ~QtUi() override;

  ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
  ModalResult RunModal(TForm& form) override;
  std::optional<std::string> OpenFileDialog(const std::string& filter) override;
  std::pair<int, int> ScreenSize() const override;
  std::pair<int, int> FrameExtra(const TForm& form) const override;

  // Gives `form` a window of its own; do it before the form is first shown.
  FormWindow& Attach(TForm& form);
  // Closes every window (before their forms go away).
  void DetachAll();
  FormWindow* WindowOf(const TForm& form) const;

  // "description|pattern|description|pattern..." as Qt's name filters,
  // "description (pattern)".
  static QStringList NameFilters(const std::string& filter);

 private:
  QWidget* ActiveParent() const;
  std::vector<std::unique_ptr<FormWindow>> windows_;
};

}  // namespace tav
