/*
 * Paints form controls with QPainter and picks their fonts. The setters of labels and gauges store
 * a value and call update(); paintEvent later draws from the stored values. FontFor builds on
 * FontFamiliesFor, and label drawing counts on fonts being sized in pixels. Pictures take another
 * path: DrawPicture renders into a pixmap once, and PictureWidget copies that pixmap on each
 * paint.
 */
#include "app/qt/forms/widgets.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <utility>

#include "forms/controls.h"

namespace tav {
namespace {

const QColor kShadow(0xa0, 0xa0, 0xa0);
const QColor kHighlight(0xff, 0xff, 0xff);
const QColor kNavy(0x00, 0x00, 0x80);

// Faces that name the same font in other spellings.
const std::pair<const char*, const char*> kAliases[] = {
    {"ＭＳ Ｐゴシック", "MS PGothic"},
    {"ＭＳ ゴシック", "MS Gothic"},
};

// Japanese Gothic faces of this system: the proportional IPA face first (its
// widths follow the proportional Windows faces), then Noto.
const char* const kFallbacks[] = {"IPAPGothic", "IPA Pゴシック", "Noto Sans CJK JP"};

}  // namespace

QString ToQt(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string FromQt(const QString& s) { return s.toUtf8().toStdString(); }

// The list is in order of preference. A full-width name is followed by its Latin alias, then the
// fallbacks; an empty face gives the fallbacks alone. The comparison is exact, so another spelling
// gets no alias.
QStringList FontFamiliesFor(const std::string& face) {
  QStringList families;
  if (!face.empty()) families << ToQt(face);
  for (const auto& [name, alias] : kAliases)
    if (face == name) families << QString::fromUtf8(alias);
  for (const char* f : kFallbacks) families << QString::fromUtf8(f);
  return families;
}

QFont FontFor(const Control& c, const TForm& form) {
  QFont f;
  f.setFamilies(FontFamiliesFor(c.FontName.empty() ? form.DefaultFontName : c.FontName));
  f.setStyleHint(QFont::SansSerif);
  // Set in pixels because LabelWidget reads pixelSize(), which is -1 for a font sized in points. A
  // FontPx of 0 or less means the form's size.
  f.setPixelSize(c.FontPx > 0 ? c.FontPx : form.DefaultFontPx);
  f.setBold(c.Bold);
  return f;
}

// ---------------------------------------------------------------- labels

void LabelWidget::setText(const QString& t) {
  if (t == text_) return;
  text_ = t;
  update();
}

void LabelWidget::setCentered(bool c) {
  centered_ = c;
  update();
}

void LabelWidget::setTextColor(const QColor& c) {
  color_ = c;
  update();
}

// The height is the pixel size, not the font's line height, to agree with paintEvent: at 16 px the
// cell is 16 high and the baseline lies at 14 (16 * 0.88 = 14.08, rounded).
QSize LabelWidget::textSize() const {
  return {QFontMetrics(font()).horizontalAdvance(text_), font().pixelSize()};
}

void LabelWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(isEnabled() ? color_ : palette().color(QPalette::Disabled, QPalette::WindowText));
  // The baseline where the old faces put it: ascent 0.88 of the pixel size.
  const int baseline = qRound(font().pixelSize() * 0.88);
  const int advance = QFontMetrics(font()).horizontalAdvance(text_);
  // Text 100 wide in a box of 80 is scaled by 0.8 across only, so height and baseline stay. It
  // then fills the box, which makes centring needless. The test for a positive width avoids a
  // scale of zero.
  if (advance > width() && width() > 0) {
    // Wider than its box in this face: narrowed to fit rather than cut off.
    p.scale(static_cast<qreal>(width()) / advance, 1.0);
    p.drawText(0, baseline, text_);
    return;
  }
  const int x = centered_ ? (width() - advance) / 2 : 0;
  p.drawText(x, baseline, text_);
}

// ---------------------------------------------------------------- gauge

void GaugeWidget::setProgress(int p) {
  if (p == progress_) return;
  progress_ = p;
  update();
}

void GaugeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  const QRect inner = r.adjusted(1, 1, -1, -1);
  // Multiplied before dividing, as progress_ / 100 alone would be 0 for anything below 100. An
  // inner width of 150 at 33 gives 49; the fraction is dropped.
  const QRect bar(inner.left(), inner.top(), inner.width() * progress_ / 100, inner.height());
  p.fillRect(bar, kNavy);

  // The percentage: navy on the white part, white on the bar.
  p.setFont(font());
  const QString text = shownText();
  // Both passes place the text in the same rectangle and differ only in clip and colour, so a
  // digit that straddles the bar's end changes colour right there.
  QRegion rest(inner);
  rest -= QRegion(bar);
  p.setClipRegion(rest);
  p.setPen(kNavy);
  p.drawText(inner, Qt::AlignCenter, text);
  p.setClipRect(bar);
  p.setPen(Qt::white);
  p.drawText(inner, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------- panels, bevels

PanelWidget::PanelWidget(QWidget* parent, bool white, bool single_border)
    : QWidget(parent), white_(white), single_border_(single_border) {}

void PanelWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.fillRect(rect(), white_ ? QColor(Qt::white) : palette().color(QPalette::Window));
  if (single_border_) {
    p.setPen(QColor(0x64, 0x64, 0x64));
    p.drawRect(r);
    return;
  }
  // The raised bevel of a plain panel.
  p.setPen(kHighlight);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  // Drawn last, so the two corners shared with the light lines end up dark.
  p.setPen(kShadow);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void BevelWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  // Swapping the two colours is what turns a raised edge into a lowered one. The inside is not
  // filled, so the background shows through.
  const QColor top_left = lowered_ ? kShadow : kHighlight;
  const QColor bottom_right = lowered_ ? kHighlight : kShadow;
  p.setPen(top_left);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(bottom_right);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

// ---------------------------------------------------------------- pictures

namespace {

void DrawLogo(QPainter& p, int w, int h) {
  // A round mark with a wave through it, and the maker's name beside it.
  const qreal d = h - 2;
  const QRectF mark(1, 1, d, d);
  QLinearGradient g(mark.topLeft(), mark.bottomRight());
  g.setColorAt(0, QColor(0x1e, 0x5a, 0xc8));
  g.setColorAt(1, QColor(0x0a, 0x23, 0x6e));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(mark);
  QPainterPath wave;
  wave.moveTo(mark.left() + d * 0.12, mark.center().y() + d * 0.08);
  wave.cubicTo(mark.left() + d * 0.35, mark.top() + d * 0.15, mark.left() + d * 0.6, mark.bottom() - d * 0.1,
               mark.right() - d * 0.1, mark.center().y() - d * 0.12);
  p.setPen(QPen(Qt::white, d * 0.12, Qt::SolidLine, Qt::RoundCap));
  // Without this the gradient brush would also fill the open wave path.
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);

  QFont f;
  f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")});
  f.setPixelSize(qRound(h * 0.68));
  f.setBold(true);
  f.setItalic(true);
  f.setLetterSpacing(QFont::PercentageSpacing, 104);
  p.setFont(f);
  p.setPen(QColor(0x0a, 0x23, 0x6e));
  const QRectF text_area(d + 6, 0, w - d - 6, h);
  p.drawText(text_area, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("QUORVEL"));
}

void DrawInfo(QPainter& p, int w, int h) {
  // A yellow speech balloon with a blue i.
  const QRectF body(1, 1, w - 3, h * 0.78);
  QPainterPath balloon;
  balloon.addEllipse(body);
  QPainterPath tail;
  tail.moveTo(w * 0.28, body.bottom() - h * 0.08);
  tail.lineTo(w * 0.16, h - 1.5);
  tail.lineTo(w * 0.50, body.bottom() - h * 0.04);
  tail.closeSubpath();
  // The tail overlaps the ellipse, and uniting them gives one outline with no line between the
  // two.
  balloon = balloon.united(tail);
  QRadialGradient g(body.center() - QPointF(w * 0.15, h * 0.15), w * 0.7);
  g.setColorAt(0, QColor(0xff, 0xfb, 0xc8));
  g.setColorAt(1, QColor(0xf5, 0xc8, 0x1e));
  p.setPen(QPen(QColor(0x9a, 0x6e, 0x00), 1));
  p.setBrush(g);
  p.drawPath(balloon);

  const qreal cx = body.center().x();
  // Dot and stem are measured in tenths of the balloon's height, from its top: the dot spans 1.25
  // to 3.55, the stem 4.2 to 8.8.
  const qreal u = body.height() / 10.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x10, 0x40, 0xb0));
  p.drawEllipse(QPointF(cx, body.top() + 2.4 * u), 1.15 * u, 1.15 * u);
  p.drawRoundedRect(QRectF(cx - 1.0 * u, body.top() + 4.2 * u, 2.0 * u, 4.6 * u), 0.4 * u, 0.4 * u);
}

void DrawArrow(QPainter& p, int w, int h) {
  // A yellow arrow pointing right.
  const qreal m = 1.5;
  const qreal shaft_top = h * 0.30, shaft_bottom = h * 0.70;
  const qreal head_x = w * 0.55;
  QPainterPath arrow;
  arrow.moveTo(m, shaft_top);
  arrow.lineTo(head_x, shaft_top);
  arrow.lineTo(head_x, m);
  arrow.lineTo(w - m, h / 2.0);
  arrow.lineTo(head_x, h - m);
  arrow.lineTo(head_x, shaft_bottom);
  arrow.lineTo(m, shaft_bottom);
  arrow.closeSubpath();
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, QColor(0xff, 0xf0, 0x6e));
  g.setColorAt(1, QColor(0xf0, 0xb4, 0x00));
  p.setPen(QPen(QColor(0xa0, 0x6e, 0x00), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(g);
  p.drawPath(arrow);
}

}  // namespace

QPixmap DrawPicture(const std::string& name, int width, int height) {
  // At least 1 x 1, because a null pixmap cannot be painted on. The drawing functions still get
  // the size as asked.
  QPixmap pm(qMax(width, 1), qMax(height, 1));
  // A new pixmap's content is undefined, so it is cleared first; an unknown name leaves it blank.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (name == "logo")
    DrawLogo(p, width, height);
  else if (name == "info")
    DrawInfo(p, width, height);
  else if (name == "arrow")
    DrawArrow(p, width, height);
  return pm;
}

// Rendered once at this size; resizing the widget later neither scales nor redraws the picture.
PictureWidget::PictureWidget(QWidget* parent, const std::string& name, int width, int height)
    : QWidget(parent), pixmap_(DrawPicture(name, width, height)) {}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, pixmap_);
}

}  // namespace tav
