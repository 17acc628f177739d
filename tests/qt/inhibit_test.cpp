// Sleep and shutdown held back while a run is under way: logind's
// inhibitor asked through D-Bus, on a bus of the test's own (dbus-daemon)
// where a stand-in for logind answers as logind does, with one end of a
// pipe whose other end tells when the lock is let go. Without a bus, or
// without logind on it, nothing is held and nothing waits.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "app/qt/logind_inhibitor.h"
#include "qt_test_support.h"
#include "shell/main_form.h"
#include "shell/run_watch.h"

using namespace tav;
using namespace tav::qt_test;

namespace {

// A message bus of the test's own, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(10000)) return;
    QByteArray line;
    for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
      process_.waitForReadyRead(100);
      line += process_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(line).trimmed();
  }
  ~PrivateBus() {
    process_.kill();
    process_.waitForFinished(10000);
  }
  const QString& Address() const { return address_; }
  QDBusConnection Connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess process_;
  QString address_;
};

}  // namespace

// What logind answers "Inhibit" with: a descriptor that holds the lock
// until every copy of it is closed. Its other end, kept here, reads the
// end of the file then.
class FakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  QStringList asked;   // what, who, why, mode of the last question
  int questions = 0;
  bool refuse = false;  // answer as logind does when it refuses
  int lock_end = -1;

  ~FakeLogind() override {
    if (lock_end >= 0) ::close(lock_end);
  }

  // Whether the last lock handed out has been let go (every copy closed).
  bool LetGo() const {
    pollfd p{lock_end, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    ++questions;
    asked = {what, who, why, mode};
    if (refuse) {
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("refused"));
      return {};
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    if (lock_end >= 0) ::close(lock_end);
    lock_end = fds[0];
    QDBusUnixFileDescriptor handed(fds[1]);  // a copy goes out with the answer
    ::close(fds[1]);
    return handed;
  }
};

class InhibitTest : public QObject {
  Q_OBJECT

 private:
  // The stand-in registered as logind on `bus`.
  static bool Serve(QDBusConnection& bus, FakeLogind& logind) {
    return bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
           bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots);
  }

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      QSKIP("dbus-daemon is not installed (Debian's dbus-daemon): no bus of our own");
  }

  void noBusHoldsNothingAndWaitsForNothing() {
    LogindInhibitor inhibitor(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tav-no-bus"), QStringLiteral("absent")));
    inhibitor.SetHeld(true);
    QVERIFY(!inhibitor.Asking());
    QVERIFY(!inhibitor.Held());
    inhibitor.SetHeld(false);
    QVERIFY(!inhibitor.Held());
  }

  void heldWhileUnderWayAndLetGoAfter() {
    PrivateBus bus;
    QVERIFY(!bus.Address().isEmpty());
    QDBusConnection service = bus.Connect(QStringLiteral("logind"));
    FakeLogind logind;
    QVERIFY(Serve(service, logind));
    LogindInhibitor inhibitor(bus.Connect(QStringLiteral("client")));

    inhibitor.SetHeld(true);
    inhibitor.SetHeld(true);  // told twice: asked once
    QTRY_VERIFY_WITH_TIMEOUT(inhibitor.Held(), 10000);
    QCOMPARE(logind.questions, 1);
    QCOMPARE(logind.asked, (QStringList{QStringLiteral("sleep:shutdown"), QStringLiteral("ta-verup"),
                                        QString::fromUtf8(kRunUnderWayReason), QStringLiteral("block")}));
    QVERIFY(!logind.LetGo());

    inhibitor.SetHeld(false);
    QVERIFY(!inhibitor.Held());
    QVERIFY(logind.LetGo());
    service.unregisterService(QStringLiteral("org.freedesktop.login1"));
  }

  void aRunEndedBeforeTheAnswerHoldsNothing() {
    PrivateBus bus;
    QDBusConnection service = bus.Connect(QStringLiteral("logind2"));
    FakeLogind logind;
    QVERIFY(Serve(service, logind));
    LogindInhibitor inhibitor(bus.Connect(QStringLiteral("client2")));
    inhibitor.SetHeld(true);
    inhibitor.SetHeld(false);
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.Asking(), 10000);
    QCOMPARE(logind.questions, 1);
    QVERIFY(!inhibitor.Held());
    QTRY_VERIFY_WITH_TIMEOUT(logind.LetGo(), 10000);
  }

  void noLogindOrARefusalHoldsNothing() {
    PrivateBus bus;
    // Nobody answers for logind on this bus.
    LogindInhibitor nobody(bus.Connect(QStringLiteral("client3")));
    nobody.SetHeld(true);
    QTRY_VERIFY_WITH_TIMEOUT(!nobody.Asking(), 15000);
    QVERIFY(!nobody.Held());

    QDBusConnection service = bus.Connect(QStringLiteral("logind4"));
    FakeLogind logind;
    logind.refuse = true;
    QVERIFY(Serve(service, logind));
    LogindInhibitor refused(bus.Connect(QStringLiteral("client4")));
    refused.SetHeld(true);
    QTRY_VERIFY_WITH_TIMEOUT(!refused.Asking(), 10000);
    QVERIFY(!refused.Held());
    QCOMPARE(logind.questions, 1);
  }

  // The window asks for it while its main window is disabled for a run.
  void theWindowHoldsItWhileARunIsUnderWay() {
    PrivateBus bus;
    QDBusConnection service = bus.Connect(QStringLiteral("logind5"));
    FakeLogind logind;
    QVERIFY(Serve(service, logind));
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);  // the start-up question
    Desktop desktop([](EventLoop&) { return std::make_unique<CountingDevice>(); });
    desktop.Inhibitor().UseBus(bus.Connect(QStringLiteral("client5")));
    desktop.Start({}, {});
    QVERIFY(script.Done());
    QVERIFY(!desktop.Inhibitor().Held());
    desktop.Forms().Main().SetEnabled(false);  // as the Start button leaves it
    QTRY_VERIFY_WITH_TIMEOUT(desktop.Inhibitor().Held(), 10000);
    desktop.Forms().Main().SetEnabled(true);  // as every end of a run leaves it
    QVERIFY(!desktop.Inhibitor().Held());
    QVERIFY(logind.LetGo());
  }
};

TAV_QT_TEST_MAIN(InhibitTest)
#include "inhibit_test.moc"
