// Helpers for clicking through the desktop window: a port that only counts,
// a script that answers modal dialogs as they come up, and a main() that
// sets the application up as the program does.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/qt/desktop.h"
#include "os/serial.h"

namespace tav::qt_test {

// A port that is never there: it counts the attempts to open it.
class CountingDevice : public SerialDevice {
 public:
  int opens = 0;
  void Open(const std::string& port, int) override {
    ++opens;
    throw PortError("no such port: " + port);
  }
  void Close() override {}
  bool IsOpen() const override { return false; }
  void Purge(bool, bool) override {}
  int Write(const std::uint8_t*, int, Micros) override { return 0; }
  int Read(std::uint8_t*, int) override { return 0; }
  int InputCount() override { return 0; }
  int OutputCount() override { return 0; }
  unsigned Signals() override { return 0; }
};

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QStringList button_texts;  // by standard button: OK, Yes, No, Cancel
  bool button_icons = false;  // any button shows a picture
};

// Answers modal dialogs as they come up, one step each, in order. A message
// box that comes with no step left is recorded and dismissed, so that a
// test fails on it instead of hanging.
class ModalScript {
 public:
  using Step = std::function<void(QWidget* modal)>;

  ModalScript() {
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start();
  }

  void Then(Step s) { steps_.push_back(std::move(s)); }

  // The next modal is a message box: record it and press `button` (by mouse).
  void AnswerBox(QMessageBox::StandardButton button) {
    Then([this, button](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY2(box, "expected a message box");
      Record(*box);
      QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
  }
  // The next modal is a message box: record it and press a key.
  void KeyOnBox(Qt::Key key) {
    Then([this, key](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY2(box, "expected a message box");
      Record(*box);
      QTest::keyClick(box, key);
    });
  }

  bool Done() const { return steps_.empty(); }
  std::vector<SeenBox> boxes;
  int unexpected = 0;

 private:
  void Record(const QMessageBox& box) {
    SeenBox seen{box.windowTitle(), box.text(), box.icon(), box.standardButtons(), {}, false};
    QList<QAbstractButton*> buttons = box.buttons();
    std::sort(buttons.begin(), buttons.end(), [&box](QAbstractButton* a, QAbstractButton* b) {
      return box.standardButton(a) < box.standardButton(b);
    });
    for (QAbstractButton* b : buttons) {
      seen.button_texts << b->text();
      if (!b->icon().isNull()) seen.button_icons = true;
    }
    boxes.push_back(seen);
  }

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == handled_.data()) return;
    handled_ = modal;
    if (steps_.empty()) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Record(*box);
        ++unexpected;
        box->done(QMessageBox::Cancel);
      }
      return;
    }
    Step s = std::move(steps_.front());
    steps_.pop_front();
    s(modal);
  }

  QTimer poll_;
  std::deque<Step> steps_;
  QPointer<QWidget> handled_;
};

// Pumps the program's loop until `done` or `limit_ms` pass.
inline bool PumpUntil(EventLoop& loop, const std::function<bool()>& done, int limit_ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    loop.WaitMessage(Ms(10));
  }
  return true;
}

}  // namespace tav::qt_test

// The program's own set-up before the tests run.
#define TAV_QT_TEST_MAIN(TestClass)             \
  int main(int argc, char** argv) {             \
    tav::DisableDpiScaling();                   \
    QApplication app(argc, argv);               \
    tav::SetUpDesktopLook();                    \
    TestClass t;                                \
    return QTest::qExec(&t, argc, argv);        \
  }
