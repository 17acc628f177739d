// A whole update through the real window: the program's windows on an X
// server (Xvfb), the POSIX serial device on the pseudo-terminal of ta-sim,
// a TA with two firmware areas that restarts by vanishing from the bus.
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include "app/qt/forms/widgets.h"
#include "qt_test_support.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

using namespace tav;
using namespace tav::qt_test;

// Plays one complete update against a simulator process and then checks what each side was left
// with. The image tool and the simulator set the scene in a temporary directory, and two
// environment variables lead the program to the simulated port and to a state directory there.
// Answers to modal windows are queued in the script before the step that opens them, while a timer
// samples the status dialog. Once the program has returned, the simulator is stopped, and the
// shown texts, the received payload, the settings backup and the run's record are compared with
// what went in.
class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void wholeUpdateThroughTheWindow() {
    // Declared first and so destroyed last: the directory is removed only after the desktop and
    // the simulator process, which use paths in it, are gone.
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("RM620.V21"));
    const QString link = dir.filePath(QStringLiteral("ttyTA"));
    QCOMPARE(QProcess::execute(QStringLiteral(TAV_MKIMAGE_EXE), {"--version", "2.10", "--payload", "3000", image}),
             0);

    QProcess sim;
    // Standard error joins standard output here, so the one readAll() at the end also holds what
    // the simulator reports while exiting.
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(TAV_SIM_EXE),
              {"--link", link, "--pace", "--areas", "2", "--restart", "usb", "--version", "1.05", "--erase-time",
               "1500", "--restart-time", "3000", "--transcript", dir.filePath(QStringLiteral("transcript")),
               "--payload-out", dir.filePath(QStringLiteral("payload"))});
    QVERIFY(sim.waitForStarted());
    // A started process has not necessarily made its link yet, so the path is polled for up to 5
    // seconds before the program is pointed at it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);
    // The variable's ending has to match the port picked in the combo box below, COM3. Both
    // variables are set before the desktop exists, so nothing in it can read the old values.
    qputenv("TA_VERUP_COM3", link.toLocal8Bit());
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());

    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);  // the start-up question
    Desktop d;  // the real serial device
    d.Start(FromQt(image), {});
    QVERIFY(script.Done());
    TMain_Form& main = d.Forms().Main();
    TStatusDlg& status = d.Forms().Status();
    TVerCheckDlg& ver = d.Forms().VerCheck();
    FormWindow& main_window = d.WindowOf(main);
    FormWindow& status_window = d.WindowOf(status);
    QVERIFY(QTest::qWaitForWindowExposed(&main_window));
    QDir().mkpath(QStringLiteral(TAV_SCREENSHOT_DIR));
    const QString shots = QStringLiteral(TAV_SCREENSHOT_DIR) + QStringLiteral("/e2e_");

    // The versions confirmed in the real dialog.
    script.Then([&](QWidget* modal) {
      // A failed comparison returns from this callback, not from the test: OKBtn is then left
      // unclicked.
      QCOMPARE(modal, static_cast<QWidget*>(&d.WindowOf(ver)));
      QCOMPARE(modal->findChild<LabelWidget*>(QStringLiteral("Lb_ver"))->text(), QStringLiteral("1.05"));
      QCOMPARE(modal->findChild<LabelWidget*>(QStringLiteral("Lb_upver"))->text(), QStringLiteral("2.10"));
      QVERIFY(!main_window.isEnabled());
      modal->grab().save(shots + QStringLiteral("version_dialog.png"));
      QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("OKBtn")), Qt::LeftButton);
    });
    script.AnswerBox(QMessageBox::Ok);  // the final message

    // Watch the status dialog while the run goes on.
    QSet<QString> lines;
    int max_progress = 0;
    bool transfer_shot = false;
    QTimer watch;
    watch.setInterval(20);
    // The set folds repeated samples of one text together, and the maximum keeps the gauge's peak
    // whatever it shows later. A text is seen only if it stands when a 20 ms tick comes round.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!status_window.isVisible()) return;
      lines << status_window.findChild<LabelWidget*>(QStringLiteral("Lb_msg"))->text();
      auto* gauge = status_window.findChild<GaugeWidget*>(QStringLiteral("Gauge1"));
      max_progress = std::max(max_progress, gauge->progress());
      // One picture from the middle of the transfer: progress 29 is too early, 30 to 80 will do,
      // 81 is too late. If saving fails the flag stays false, so the next tick in that range tries
      // again.
      if (!transfer_shot && gauge->isVisible() && gauge->progress() >= 30 && gauge->progress() <= 80 &&
          status.Caption() == "バージョンアップ中") {
        transfer_shot = status_window.grab().save(shots + QStringLiteral("status_transfer.png"));
      }
    });
    watch.start();
    bool gave_up = false;
    // An unset, non-numeric or non-positive limit gives 240000 ms, four minutes. Terminating the
    // program lets the test go on to print its diagnostics instead of hanging.
    QTimer::singleShot(qEnvironmentVariableIntValue("TAV_E2E_LIMIT_MS") > 0 ? qEnvironmentVariableIntValue("TAV_E2E_LIMIT_MS") : 240000, [&] {
      gave_up = true;
      d.App().Terminate();
    });

    // Port COM3 by keyboard, then Start.
    auto* com = main_window.findChild<QComboBox*>(QStringLiteral("CBox_com"));
    com->setFocus();
    // Two steps down must end at COM3, so the selection has to start two entries above it; a
    // changed list or default shows in the comparison below.
    QTest::keyClick(com, Qt::Key_Down);
    QTest::keyClick(com, Qt::Key_Down);
    QCOMPARE(main.CBox_com.Text(), std::string("COM3"));
    QTest::mouseClick(main_window.findChild<QPushButton*>(QStringLiteral("Bt_jikkou")), Qt::LeftButton);
    QCOMPARE(d.Run(), 0);
    watch.stop();
    ::kill(static_cast<pid_t>(sim.processId()), SIGINT);
    // The simulator ends by itself on SIGINT; a crash or a sanitizer's
    // report at its exit shows as another ending.
    const bool sim_ended = sim.waitForFinished(30000);
    // Read only after the wait, so that output written during the exit is included.
    const QByteArray sim_output = sim.readAll();

    // Printed ahead of the checks because a failing QVERIFY leaves the function at once. The
    // transcript and the output are cut to their last bytes, where a stalled run shows how far it
    // got.
    if (gave_up || script.unexpected) {
      qWarning() << "phase" << PhaseNumber(main.Run.Comm_phase) << "status lines" << lines << "max progress" << max_progress;
      for (const SeenBox& b : script.boxes) qWarning() << "box" << b.caption << b.text;
      QFile transcript(dir.filePath(QStringLiteral("transcript")));
      if (transcript.open(QIODevice::ReadOnly)) qWarning().noquote() << transcript.readAll().right(3000);
      qWarning().noquote() << sim_output.right(2000);
    }
    QVERIFY2(!gave_up, "the update did not finish");
    QVERIFY2(sim_ended && sim.exitStatus() == QProcess::NormalExit && sim.exitCode() == 0,
             sim_output.right(3000).constData());
    QVERIFY(script.Done());
    QCOMPARE(script.unexpected, 0);
    const SeenBox& last = script.boxes.back();
    QCOMPARE(last.caption, QStringLiteral("完了"));
    QVERIFY2(last.text.startsWith(QStringLiteral("本機のバージョンアップが完了しました。")), qPrintable(last.text));
    QCOMPARE(last.icon, QMessageBox::Information);
    QVERIFY(lines.contains(QStringLiteral("機器のプログラムを消去中です。")));
    QVERIFY(lines.contains(QStringLiteral("ファームウェアファイルを転送中です。")));
    QCOMPARE(max_progress, 100);
    QVERIFY(transfer_shot);

    // The TA got the image's payload byte for byte.
    QFile img(image), got(dir.filePath(QStringLiteral("payload")));
    QVERIFY(img.open(QIODevice::ReadOnly));
    QVERIFY(got.open(QIODevice::ReadOnly));
    // The simulator's file has only the payload, so the image's first 24 bytes are skipped; this
    // number must follow the image format.
    QCOMPARE(got.readAll(), img.readAll().mid(24));

    // The TA's settings were kept, as it listed them, before its update mode.
    const QDir backups(dir.filePath(QStringLiteral("state/ta-verup")));
    // The name carries 1.05, the version before the update, not 2.10. The count is checked before
    // kept[0] is used.
    const QStringList kept = backups.entryList({QStringLiteral("settings-*-RM620-1.05.txt")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QFile backup(backups.filePath(kept[0]));
    QVERIFY(backup.open(QIODevice::ReadOnly));
    // Masking leaves two bits, group read and other read, and both must be clear; write bits are
    // not looked at.
    QCOMPARE(backup.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The settings-file reader refuses a file without this ending, so a backup lacking it could
    // not be restored.
    QVERIFY(backup.readAll().endsWith("\r\nOK\r\n"));

    // The run's record beside them, written silently: the program, every
    // byte, the texts shown, the result.
    const QDir logs(backups.filePath(QStringLiteral("logs")));
    const QStringList records = logs.entryList({QStringLiteral("run-*.log")}, QDir::Files);
    QCOMPARE(records.size(), 1);
    QFile record(logs.filePath(records[0]));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QString text = QString::fromUtf8(record.readAll());
    QVERIFY(text.startsWith(QStringLiteral("ta-verup 3.01\n")));
    // The record escapes what went over the line: a backslash is doubled and a CR is written as
    // \r. The command ATI3\I1 with its CR therefore appears as "ATI3\\I1\r" in quotes. The LOADCOM
    // entry has no closing quote here, so whatever follows it in the same chunk still matches.
    for (const char* line : {" ms > \"ATI3\\\\I1\\r\"\n", " ms < \"\\r\\nLOADCOM", "\n状態: [バージョンアップ中] ",
                             "\n答え: はい\n", "\n表示: [完了]\n", "\n結果: updated\n"})
      QVERIFY2(text.contains(QString::fromUtf8(line)), line);
  }
};

TAV_QT_TEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
