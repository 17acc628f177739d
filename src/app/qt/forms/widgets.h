// The widgets that show the control models which Qt has no close match for:
// labels drawn in the old cell metrics, the percentage gauge, panels and
// bevels with their 3-D edges, and the pictures we draw ourselves.
#pragma once

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>

namespace tav {

class Control;
class TForm;

// The font of a control: its own face and pixel height, or its form's, with
// Japanese Gothic faces of this system behind them.
QFont FontFor(const Control& c, const TForm& form);
// The faces asked for in order: the named one, then the local fallbacks.
QStringList FontFamiliesFor(const std::string& face);

QString ToQt(const std::string& utf8);
std::string FromQt(const QString& s);

// A one-line label. The text sits in a cell as high as the font's pixel
// size, so that big faces with tall line boxes still fit the places given.
class LabelWidget : public QWidget {
 public:
  explicit LabelWidget(QWidget* parent) : QWidget(parent) {}
  const QString& text() const { return text_; }
  void setText(const QString& t);
  void setCentered(bool c);
  void setTextColor(const QColor& c);
  const QColor& textColor() const { return color_; }
  // The size the text needs (width of the text, height of the cell).
  QSize textSize() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  bool centered_ = false;
  QColor color_ = Qt::black;
};

// A horizontal progress bar, 0 to 100, with its percentage in the middle.
class GaugeWidget : public QWidget {
 public:
  explicit GaugeWidget(QWidget* parent) : QWidget(parent) {}
  int progress() const { return progress_; }
  void setProgress(int p);
  QString shownText() const { return QString::number(progress_) + QLatin1Char('%'); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int progress_ = 0;
};

class PanelWidget : public QWidget {
 public:
  PanelWidget(QWidget* parent, bool white, bool single_border);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool white_;
  bool single_border_;
};

class BevelWidget : public QWidget {
 public:
  BevelWidget(QWidget* parent, bool lowered) : QWidget(parent), lowered_(lowered) {}

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool lowered_;
};

// Our pictures: "logo", "info" (a yellow balloon with an i), "arrow" (a
// yellow arrow pointing right), drawn at the given size on a transparent
// ground.
QPixmap DrawPicture(const std::string& name, int width, int height);

class PictureWidget : public QWidget {
 public:
  PictureWidget(QWidget* parent, const std::string& name, int width, int height);
  const QPixmap& pixmap() const { return pixmap_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap pixmap_;
};

}  // namespace tav
