// One copy per user: the lock, its end with the process, and a second start
// of the real program raising the first copy's window.
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/qt/instance_beacon.h"
#include "app/qt/single_instance.h"
#include "qt_test_support.h"
#include "shell/main_form.h"

using namespace tav;
using namespace tav::qt_test;

namespace {

// A runtime directory of our own for one test, as XDG_RUNTIME_DIR.
struct RuntimeDir {
  QTemporaryDir dir;
  QByteArray old = qgetenv("XDG_RUNTIME_DIR");
  // Kept apart from the value because qgetenv gives an empty array both for an unset and for an
  // empty variable. Both are read by initializers, before the constructor body overwrites the
  // variable.
  bool had_old = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  RuntimeDir() {
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  }
  // Runs also when a failed check leaves the test early, and before the member directory is
  // removed, so the variable does not outlive the path it names.
  ~RuntimeDir() {
    if (had_old)
      qputenv("XDG_RUNTIME_DIR", old);
    else
      qunsetenv("XDG_RUNTIME_DIR");
  }
  std::string Path() const { return dir.path().toStdString(); }
  QString Socket() const { return QString::fromStdString(InstanceSocketPath(Path(), kInstanceName)); }
};

// The real program started as a second copy.
void StartSecondCopy(QProcess& p, const RuntimeDir& rt) {
  // Only the child gets these settings. The shared runtime directory makes it meet the lock and
  // socket of this test, and the offscreen platform spares it a display.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), rt.dir.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(TAV_VERUP_EXE), {});
}

}  // namespace

// The test process plays the first copy: it takes the InstanceLock itself and runs a Desktop
// listening on the socket, while the second copy is a real process. The lock decides who is first;
// the beacon only carries the request to come to the front.
class InstanceTest : public QObject {
  Q_OBJECT

 private:
  // Borrowed: the desktop's factory hands the device over, so the pointer is good only while that
  // desktop lives.
  CountingDevice* device_ = nullptr;
  std::unique_ptr<Desktop> MakeDesktop() {
    return std::make_unique<Desktop>([this](EventLoop&) {
      auto d = std::make_unique<CountingDevice>();
      device_ = d.get();
      return d;
    });
  }

 private slots:
  void lockIsExclusiveAndPrivate() {
    QTemporaryDir dir;
    InstanceLock first, second;
    QCOMPARE(first.Acquire(dir.path().toStdString(), kInstanceName), InstanceLock::State::Acquired);
    const QFileInfo file(dir.filePath(QStringLiteral("quorvel_utility")));
    QVERIFY(file.exists());
    // Qt keeps owner, user, group and other in one hex digit each. Read and write for the first
    // two make 0x6600, so the group and other digits must be 0, as with mode 0600.
    QCOMPARE(file.permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Both locks live in one process, where POSIX fcntl record locks would not conflict; the
    // refusal must hold here too. A refused object can try again later.
    QCOMPARE(second.Acquire(dir.path().toStdString(), kInstanceName), InstanceLock::State::HeldElsewhere);
    first.Release();
    QCOMPARE(second.Acquire(dir.path().toStdString(), kInstanceName), InstanceLock::State::Acquired);
  }

  void lockDiesWithACrashedCopy() {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString();
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    // The child reports through the pipe once it has tried the lock, then sleeps holding it. It
    // must not return into the test framework, hence _exit.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      InstanceLock l;
      const char c = l.Acquire(path, kInstanceName) == InstanceLock::State::Acquired ? 'y' : 'n';
      [[maybe_unused]] auto n = write(ready[1], &c, 1);
      pause();
      _exit(0);
    }
    char c = 0;
    QCOMPARE(read(ready[0], &c, 1), ssize_t(1));
    QCOMPARE(c, 'y');
    InstanceLock mine;
    QCOMPARE(mine.Acquire(path, kInstanceName), InstanceLock::State::HeldElsewhere);
    kill(child, SIGKILL);
    // A signal sent is not yet a process ended: only after this wait are the child's descriptors
    // surely closed and its lock gone.
    waitpid(child, nullptr, 0);
    QCOMPARE(mine.Acquire(path, kInstanceName), InstanceLock::State::Acquired);
    close(ready[0]);
    close(ready[1]);
  }

  void runtimeDirectory() {
    {
      RuntimeDir rt;
      QCOMPARE(UserRuntimeDir(), rt.Path());
    }
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "relative/dir");  // not usable: the private fallback
    const std::string fallback = UserRuntimeDir();
    // Put back before the checks, since a failing one would return with the relative path still
    // set.
    if (had)
      qputenv("XDG_RUNTIME_DIR", old);
    else
      qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(fallback, "/tmp/runtime-" + std::string(getpwuid(getuid())->pw_name));
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name fails the directory check
    // even if it points to a directory.
    QCOMPARE(lstat(fallback.c_str(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(st.st_uid, getuid());
  }

  void secondStartRaisesTheFirst() {
    RuntimeDir rt;
    InstanceLock lock;
    QCOMPARE(lock.Acquire(rt.Path(), kInstanceName), InstanceLock::State::Acquired);
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);
    auto d = MakeDesktop();
    d->Start({}, rt.Socket());
    FormWindow& main = d->WindowOf(d->Forms().Main());
    QVERIFY(QTest::qWaitForWindowActive(&main));
    // Another window comes to the front meanwhile.
    QWidget other;
    // Without another active window the main window would be in front already, and the last
    // activation check would prove nothing.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    QProcess second;
    StartSecondCopy(second, rt);
    // The loop is pumped rather than the process waited for, because the first copy has to handle
    // its socket while the second runs.
    QVERIFY(PumpUntil(d->Loop(), [&] { return second.state() == QProcess::NotRunning; }));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(PumpUntil(d->Loop(), [&] { return d->Beacon().Requests() == 1; }));
    QVERIFY(PumpUntil(d->Loop(), [&] { return QApplication::activeWindow() == &main; }));
    QVERIFY(script.Done());
    QCOMPARE(script.unexpected, 0);
    QCOMPARE(device_->opens, 0);
  }

  void secondStartWhileTheStartUpQuestionIsOpen() {
    RuntimeDir rt;
    InstanceLock lock;
    QCOMPARE(lock.Acquire(rt.Path(), kInstanceName), InstanceLock::State::Acquired);
    ModalScript script;
    // The process object ends with the callback, so its outcome is carried out here and checked
    // after Start returns.
    bool second_ended = false;
    int second_exit = -1;
    script.Then([&](QWidget* modal) {
      // No one listens yet: the second copy just ends.
      QProcess second;
      StartSecondCopy(second, rt);
      second_ended = second.waitForFinished(20000);
      second_exit = second.exitCode();
      QTest::mouseClick(qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok), Qt::LeftButton);
    });
    auto d = MakeDesktop();
    d->Start({}, rt.Socket());
    QVERIFY(script.Done());
    QVERIFY(second_ended);
    QCOMPARE(second_exit, 0);
    // No request may turn up late either, once the first copy has begun to listen.
    QCOMPARE(d->Beacon().Requests(), 0);
    QVERIFY(d->WindowOf(d->Forms().Main()).isVisible());
  }

  void staleSocketOfACrashedCopyIsReplaced() {
    RuntimeDir rt;
    // A socket file left behind with nobody listening.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = rt.Socket().toLocal8Bit();
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    // Closing a bound UNIX socket does not remove its file, which leaves just what a crashed copy
    // would. A plain bind to that path would now fail as already in use, so Listen has to clear it
    // away.
    QCOMPARE(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
    QVERIFY(!AskRunningCopyToRaise(rt.Socket(), 200));

    QtLoop loop;
    InstanceBeacon beacon;
    int raised = 0;
    QVERIFY(beacon.Listen(rt.Socket(), [&] { ++raised; }));
    QVERIFY(AskRunningCopyToRaise(rt.Socket()));
    // Asking and listening share this thread, so the callback is awaited by pumping the loop.
    QVERIFY(PumpUntil(loop, [&] { return raised == 1; }));
    QCOMPARE(QFileInfo(rt.Socket()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
  }
};

TAV_QT_TEST_MAIN(InstanceTest)
#include "instance_test.moc"
