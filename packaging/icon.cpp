// Writes the program's icon: the round mark of the main window's logo,
// drawn by the window's own picture code at the icon's size and cut from
// the logo's left end (the mark fills the logo's height there; the maker's
// name begins to its right).
//
//   tav_icon SIZE OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

#include "app/qt/forms/widgets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tav_icon SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "tav_icon: SIZE must be 16 to 1024\n");
    return 2;
  }
  // Qt's notes at start (no runtime folder in a build, say) are no concern
  // of an icon; failures still show.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "tav_icon: %s\n", qPrintable(msg));
  });
  QGuiApplication app(argc, argv);
  // The logo at the icon's height, wide enough for its lettering.
  const QPixmap logo = tav::DrawPicture("logo", size * 6, size);
  const QImage icon = logo.copy(0, 0, size, size).toImage().convertToFormat(QImage::Format_ARGB32);
  if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "tav_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
