// The Qt event loop behind the desktop window: our timers inside Qt's modal
// loops, and the blocking wait waking for descriptors, Wake and signals.
#include <QMessageBox>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/file.h"
#include "app/qt/qt_loop.h"
#include "app/qt/forms/qt_ui.h"
#include "qt_test_support.h"

using namespace tav;
using namespace tav::qt_test;

namespace {

// The tests drive a QtLoop in three ways: through a message box or Application::Run, through
// PumpUntil, or through a Waiter that calls WaitMessage until a condition holds. The tests of
// waking from outside delay their event by 30 ms on a second thread, to give the main thread time
// to fall asleep first. A signal handler gets nothing but the signal number, so this pointer
// carries the running test's loop to it and must be set before the handler is installed.
QtLoop* g_signal_loop = nullptr;
void WakeOnSignal(int) { g_signal_loop->Wake(); }

// Calls WaitMessage until `done`, with a guard timer against hanging; the
// number of calls tells a sleeping wait from a spinning one.
struct Waiter {
  QtLoop& loop;
  int calls = 0;
  bool guard_fired = false;
  // Runs on the loop under test, so its tick also ends a wait that nothing else wakes. Check
  // guard_fired afterwards, since Until returns the same way on success and on timeout.
  TTimer guard{loop, 5000};

  explicit Waiter(QtLoop& l) : loop(l) { guard.SetOnTimer([this] { guard_fired = true; }); }
  void Until(const std::function<bool()>& done) {
    while (!done() && !guard_fired) {
      loop.WaitMessage();
      ++calls;
    }
  }
};

}  // namespace

// QtTest runs the private slots as separate tests, so each builds its own loop and relies on
// nothing left by another.
class LoopTest : public QObject {
  Q_OBJECT

 private slots:
  void timersAndPostedTasksRunInsideMessageBoxes() {
    QtLoop loop;
    QtUi ui;
    Application app(loop, ui);
    int ticks = 0;
    bool posted_ran = false;
    TTimer t(loop, 20);
    t.SetOnTimer([&] {
      // The task is posted at tick 2 and the box closed at tick 3, which leaves it one 20 ms
      // interval to run while the box is still up.
      if (++ticks == 2) loop.Post([&] { posted_ran = true; });
      if (ticks == 3)
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
          box->button(QMessageBox::Cancel)->click();
    });
    QTimer guard;  // Qt's own timer: ends the box should ours never fire
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      // The guard presses OK and the ticks press Cancel, so the result compared below tells which
      // of them closed the box.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Ok)->click();
    });
    guard.start(5000);
    const ModalResult r = app.MessageBox("待っています", "テスト", MsgIcon::Information, MsgButtons::OkCancel);
    QCOMPARE(r, ModalResult::Cancel);
    QCOMPARE(ticks, 3);
    QVERIFY(posted_ran);
  }

  void errorsOfHandlersGoToTheGeneralErrorReport() {
    QtLoop loop;
    QtUi ui;
    Application app(loop, ui);
    app.Title = "タイトル";
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);
    TTimer t(loop, 10);
    t.SetOnTimer([&] {
      // Timers go on ticking inside a message box, so without this the error box could raise
      // further errors while it is open.
      t.SetEnabled(false);
      throw EInOutError(kTextReadPastEnd);
    });
    QVERIFY(PumpUntil(loop, [&] { return !script.boxes.empty(); }));
    QCOMPARE(script.boxes[0].caption, QStringLiteral("タイトル"));
    QCOMPARE(script.boxes[0].text, QString::fromUtf8(kTextReadPastEnd));
    QCOMPARE(script.boxes[0].icon, QMessageBox::Critical);
  }

  void waitWakesForAWatchedDescriptor() {
    QtLoop loop;
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    int got = 0;
    const auto id = loop.WatchFd(fds[0], [&] {
      char buf[16];
      got += static_cast<int>(read(fds[0], buf, sizeof buf));
    });
    Waiter w(loop);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      [[maybe_unused]] auto n = write(fds[1], "abc", 3);
    });
    w.Until([&] { return got > 0; });
    writer.join();
    QVERIFY(!w.guard_fired);
    QCOMPARE(got, 3);
    // One delayed write needs a few wakes; a wait that returned at once would pass 20 calls long
    // before the 30 ms are over.
    QVERIFY2(w.calls < 20, "the wait spins instead of sleeping");

    // Not watched: the bytes stay; watched again: they are taken.
    loop.SetFdWatched(id, false);
    QCOMPARE(write(fds[1], "de", 2), 2);
    loop.WaitMessage(Ms(30));
    QCOMPARE(got, 3);
    loop.SetFdWatched(id, true);
    // Nothing more is written: the two bytes left in the pipe must be enough to wake the wait,
    // giving 3 + 2 = 5.
    w.Until([&] { return got == 5; });
    QCOMPARE(got, 5);
    loop.UnwatchFd(id);
    close(fds[0]);
    close(fds[1]);
  }

  void aCallbackMayUnwatchItself() {
    QtLoop loop;
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    int calls = 0;
    // Declared before the watch because the callback captures it by reference and reads the value
    // WatchFd returned.
    EventLoop::WatchId id = 0;
    id = loop.WatchFd(fds[0], [&] {
      ++calls;
      loop.UnwatchFd(id);  // as a port does when its device has gone
    });
    QCOMPARE(write(fds[1], "x", 1), 1);
    Waiter w(loop);
    w.Until([&] { return calls > 0; });
    loop.WaitMessage(Ms(30));  // the byte is still there, but nobody watches
    QCOMPARE(calls, 1);
    close(fds[0]);
    close(fds[1]);
  }

  void wakeFromAnotherThreadEndsTheWait() {
    QtLoop loop;
    std::atomic<bool> woken{false};
    Waiter w(loop);
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // Set before Wake, because the main thread looks at the flag when the wait returns and would
      // otherwise go back to sleep.
      woken = true;
      loop.Wake();
    });
    w.Until([&] { return woken.load(); });
    t.join();
    QVERIFY(!w.guard_fired);
    QVERIFY2(w.calls < 20, "the wait spins instead of sleeping");
  }

  void wakeFromASignalHandlerEndsTheWait() {
    QtLoop loop;
    g_signal_loop = &loop;
    struct sigaction sa {};
    sa.sa_handler = WakeOnSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    QCOMPARE(sigaction(SIGUSR1, &sa, &old), 0);
    std::atomic<bool> sent{false};
    Waiter w(loop);
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      sent = true;
      kill(getpid(), SIGUSR1);
    });
    w.Until([&] { return sent.load(); });
    t.join();
    // The old action returns before the pointer is cleared, so a late signal can't reach
    // WakeOnSignal with a null loop.
    sigaction(SIGUSR1, &old, nullptr);
    g_signal_loop = nullptr;
    QVERIFY(!w.guard_fired);
  }

  void terminateEndsTheMessageLoop() {
    QtLoop loop;
    QtUi ui;
    Application app(loop, ui);
    int ticks = 0;
    TTimer t(loop, 10);
    t.SetOnTimer([&] {
      if (++ticks == 3) app.Terminate();
    });
    app.Run();
    // Exactly three: no tick is handled after the one that called Terminate.
    QCOMPARE(ticks, 3);
  }
};

TAV_QT_TEST_MAIN(LoopTest)
#include "loop_test.moc"
