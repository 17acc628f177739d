// The desktop window clicked through: start-up, the main window, the two
// dialogs, their keys and close requests, and screenshots of each.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/qt/forms/widgets.h"
#include "os/posix/termios_device.h"
#include "procedure/texts.h"
#include "qt_test_support.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

using namespace tav;
using namespace tav::qt_test;

namespace {

// Apart from messageBoxButtons, which needs only a QtUi, the tests build a Desktop whose port is a
// CountingDevice and drive it with synthetic clicks and keys. A modal dialog blocks its caller, so
// the answers are queued in a ModalScript beforehand and its timer plays them from inside the
// dialog's loop. Started takes a desktop past the opening question, ShowErasing and ShowRestarting
// put the status dialog into a given state, and CheckControls compares a window with one of the
// tables below.
const char* const kStartQuestion =
    "バージョンアップを開始しますと本機TAに接続されている機器は\n使用できなくなります。\n\n"
    "接続されている機器の使用状況を確認の上バージョンアップを\n開始して下さい。\n\n"
    "バージョンアップを開始しますか？";

// A control as the window should show it: place and size in the parent's
// client pixels (0 x 0: the size follows the text), text, font pixels.
struct Expected {
  const char* name;
  const char* parent;  // nullptr: the window
  // Width alone decides: at 0 the height here is not read, and CheckControls expects the control
  // to be font_px high.
  int left, top, width, height;
  // An empty string is still compared, unlike nullptr: Ed_filename has to be blank at the start.
  const char* text;  // nullptr: no text to compare
  int font_px;
};

// Holds for a desktop started without an argument and not yet touched. Rows inside a panel count
// from that panel's corner: Bt_ref at 336, 18 in Panel1, itself at 8, 120, lies at 344, 138 in the
// window.
const Expected kMainControls[] = {
    {"Image2", nullptr, 6, 8, 152, 31, nullptr, 15},
    {"Label10", nullptr, 344, 23, 64, 16, "Ver 3.01", 16},
    {"Label5", nullptr, 8, 47, 402, 33, "RM620/R620  Windows10", 32},
    {"Label13", nullptr, 8, 79, 402, 33, "バージョンアップ ユーティリティ", 32},
    {"Panel1", nullptr, 8, 120, 401, 145, nullptr, 15},
    {"Label3", "Panel1", 24, 24, 0, 0, "ファイル名", 15},
    {"Ed_filename", "Panel1", 117, 18, 201, 23, "", 15},
    {"Bt_ref", "Panel1", 336, 18, 49, 25, "参照", 15},
    {"Label4", "Panel1", 24, 68, 0, 0, "接続ポート", 15},
    {"CBox_com", "Panel1", 117, 62, 145, 23, "COM1", 15},
    {"Label1", "Panel1", 24, 108, 0, 0, "ボーレート", 15},
    {"CBox_bps", "Panel1", 117, 102, 145, 23, "115200", 15},
    {"Panel2", nullptr, 8, 280, 401, 113, nullptr, 15},
    {"Label2", "Panel2", 16, 8, 0, 0, "本機にプログラムを転送する場合は，接続ポートと、接続方式、", 13},
    {"Label6", "Panel2", 16, 28, 0, 0, "ファームウェアファイルを選択し、実行ボタンをクリックしてください。", 13},
    {"Image3", "Panel2", 24, 52, 32, 32, nullptr, 15},
    {"Label7", "Panel2", 72, 52, 0, 0, "バージョンアップ中は、他のプログラムを起動していますと", 13},
    {"Label8", "Panel2", 72, 70, 0, 0, "バージョンアップを失敗することがあります。他のプログラ", 13},
    {"Label9", "Panel2", 72, 88, 0, 0, "ムを終了させてからご利用ください。", 13},
    {"Bt_jikkou", nullptr, 40, 408, 150, 41, "実行", 20},
    {"Bt_end", nullptr, 224, 408, 150, 41, "終了", 20},
};

// Gauge1 (44 to 324) lies within the span of Lb_msg_2 (16 to 345) on the same row, so ShowErasing
// and ShowRestarting each show one and hide the other. The "0%" holds only for a progress of 0.
const Expected kStatusControls[] = {
    {"Bevel1", nullptr, 6, 13, 350, 77, nullptr, 12},
    {"Lb_msg", nullptr, 16, 26, 329, 23, "機器のプログラムを消去中です。", 15},
    {"Gauge1", nullptr, 44, 58, 280, 24, "0%", 19},
    {"Lb_msg_2", nullptr, 16, 58, 329, 24, "しばらくお待ち下さい。", 15},
    {"Bt_yes", nullptr, 40, 97, 76, 25, "はい", 12},
    {"CancelBtn", nullptr, 144, 97, 76, 25, "中止", 12},
    {"Bt_no", nullptr, 247, 97, 76, 25, "いいえ", 12},
};

// The two version labels hold five blanks until a caption is set, so this table must be checked
// before a test fills them in.
const Expected kVersionControls[] = {
    {"Bevel1", nullptr, 8, 8, 409, 233, nullptr, 12},
    {"Label1", nullptr, 42, 32, 0, 0, "現在のバージョン", 19},
    {"Label2", nullptr, 266, 32, 0, 0, "新しいバージョン", 19},
    {"Panel2", nullptr, 48, 64, 100, 36, nullptr, 12},
    {"Lb_ver", "Panel2", 16, 2, 45, 29, "     ", 29},
    {"Image1", nullptr, 184, 64, 46, 31, nullptr, 12},
    {"Panel3", nullptr, 272, 64, 100, 36, nullptr, 12},
    {"Lb_upver", "Panel3", 16, 2, 45, 29, "     ", 29},
    {"Label3", nullptr, 109, 112, 0, 0, "プログラムを転送しますか？", 19},
    {"Panel1", nullptr, 24, 144, 377, 73, nullptr, 12},
    {"Image2", "Panel1", 8, 16, 32, 32, nullptr, 12},
    {"Label4", "Panel1", 56, 16, 0, 0, "ホームページの注意をよくご覧になってから、バージョン", 13},
    {"Label5", "Panel1", 56, 32, 0, 0, "アップを行ってください。", 13},
    {"OKBtn", nullptr, 62, 262, 80, 32, "はい", 16},
    {"CancelBtn", nullptr, 318, 262, 80, 32, "いいえ", 16},
};

// The cast that succeeds picks the accessor. qobject_cast needs Q_OBJECT in the target class,
// while dynamic_cast works on any polymorphic one. A widget of another kind gives an empty string,
// so a table row with real text fails on it.
QString ShownText(QWidget* w) {
  if (auto* l = dynamic_cast<LabelWidget*>(w)) return l->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* g = dynamic_cast<GaugeWidget*>(w)) return g->shownText();
  return {};
}

// Every glyph of `text` is in the widget's font or its fallbacks (no boxes).
bool Renders(QWidget* w, const QString& text) {
  const QFontMetrics fm(w->font());
  // Goes by whole code points, so a character stored as a surrogate pair is looked up once and not
  // as two halves. Blanks need no glyph and are skipped.
  for (char32_t c : text.toUcs4())
    if (c != U' ' && !fm.inFontUcs4(c)) return false;
  return true;
}

// The controls of `window` that take the keyboard focus, in Tab order.
QStringList FocusChain(QWidget* window, QWidget* first) {
  QStringList names;
  QWidget* w = first;
  // Qt keeps the focus chain as a ring, so the walk ends on coming back to `first`; the cap of 20
  // names ends it should that not happen. Only the focus policy is looked at, so hidden and
  // disabled controls are listed too.
  do {
    if (w->focusPolicy() & Qt::TabFocus) names << w->objectName();
    w = w->nextInFocusChain();
  } while (w && w != first && names.size() < 20);
  Q_UNUSED(window);
  return names;
}

QString ShotPath(const QString& name) {
  // Creates missing parent folders as well and does no harm when the folder exists. The macro has
  // to be a string literal, as QStringLiteral accepts nothing else.
  QDir().mkpath(QStringLiteral(TAV_SCREENSHOT_DIR));
  return QStringLiteral(TAV_SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
}

}  // namespace

// QtTest runs the private slots as tests and takes the rows for one from the slot of the same name
// ending in _data. The helpers stand in the plain private section so that they are not run as
// tests.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Points at the device made last, which the desktop owns. It must not be used once that desktop
  // is gone.
  CountingDevice* device_ = nullptr;

  std::unique_ptr<Desktop> MakeDesktop(Desktop::PortLister ports = {}) {
    return std::make_unique<Desktop>(
        [this](EventLoop&) {
          auto d = std::make_unique<CountingDevice>();
          // Taken while `d` still owns the device, because returning it hands the ownership over.
          device_ = d.get();
          return d;
        },
        std::move(ports));
  }

  // Started with the start-up question answered OK.
  std::unique_ptr<Desktop> Started(const std::string& arg = {}, Desktop::PortLister ports = {}) {
    // The script has to be ready before Start, which shows the question modally and returns only
    // after it is answered.
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);
    auto d = MakeDesktop(std::move(ports));
    d->Start(arg, {});
    // QVERIFY leaves its function with a bare `return;`, which won't compile where a value is
    // returned, so it gets a void lambda of its own. A failure is recorded, but Started still goes
    // on and returns the desktop.
    [&] { QVERIFY(script.Done()); }();
    // Focus and key presses depend on the window being active, and the window system may take a
    // moment to make it so.
    [&] { QVERIFY(QTest::qWaitForWindowActive(&d->WindowOf(d->Forms().Main()))); }();
    return d;
  }

  template <class W = QWidget>
  static W* Find(Desktop& d, TForm& form, const char* name) {
    // The search goes down through the panels and gives null when the name is missing or the
    // widget is not a W. It starts at the form's own window because names such as Label1 and
    // CancelBtn occur in more than one form.
    return d.WindowOf(form).findChild<W*>(QString::fromUtf8(name));
  }

  // A failed check returns from here alone: the failure is recorded, and the calling test runs on.
  void CheckControls(Desktop& d, TForm& form, const Expected* table, std::size_t n) {
    FormWindow& window = d.WindowOf(form);
    for (std::size_t i = 0; i < n; ++i) {
      const Expected& e = table[i];
      QWidget* w = Find(d, form, e.name);
      QVERIFY2(w, e.name);
      QWidget* parent = e.parent ? Find(d, form, e.parent) : static_cast<QWidget*>(&window);
      QCOMPARE(w->parentWidget(), parent);
      QCOMPARE(w->pos(), QPoint(e.left, e.top));
      if (e.width > 0) {
        QCOMPARE(w->size(), QSize(e.width, e.height));
      } else {
        // Sized by its text, and the text fits in its parent.
        QVERIFY2(w->geometry().right() < parent->width(), e.name);
        QCOMPARE(w->height(), e.font_px);
      }
      QCOMPARE(w->font().pixelSize(), e.font_px);
      if (e.text) {
        QCOMPARE(ShownText(w), QString::fromUtf8(e.text));
        // The text can be equal and still be drawn as boxes when the font lacks its glyphs, so
        // that is checked apart.
        QVERIFY2(Renders(w, ShownText(w)), e.name);
      }
    }
  }

  // The click is handled before this returns, together with a message box raised directly by it,
  // so the answer must be queued before the call.
  void ClickStart(Desktop& d) {
    QTest::mouseClick(Find<QPushButton>(d, d.Forms().Main(), "Bt_jikkou"), Qt::LeftButton);
  }

  // The status dialog as an erase step leaves it, over a disabled main window.
  static void ShowErasing(Desktop& d, int progress) {
    // Sets the forms directly, with no transfer running. It does not set Comm_phase, so a test
    // that depends on the phase sets it itself, and it changes no button's visibility of its own.
    TStatusDlg& s = d.Forms().Status();
    d.Forms().Main().SetEnabled(false);
    s.SetCancelEnabled(true);
    s.SetCaption("消去中");
    s.SetStatus("機器のプログラムを消去中です。");
    s.Lb_msg_2.SetVisible(false);
    s.Gauge1.SetVisible(true);
    s.SetProgress(progress);
    s.Show();
  }

  static void ShowRestarting(Desktop& d) {
    // Swaps the gauge for the second text line and disables cancelling, which is the state where a
    // close request is turned down without a question. It also works on a dialog that is already
    // showing.
    TStatusDlg& s = d.Forms().Status();
    d.Forms().Main().SetEnabled(false);
    s.Show();
    s.Gauge1.SetVisible(false);
    s.SetCancelEnabled(false);
    s.SetCaption("再起動中");
    s.SetStatus("再起動中です。");
    s.Lb_msg_2.SetVisible(true);
  }

 private slots:
  void startUpQuestion_data() {
    QTest::addColumn<int>("answer");  // a button to click, or a key
    // Decides whether `answer` is turned back into a Qt::Key or into a standard button, as both
    // travel in the same int column.
    QTest::addColumn<bool>("by_key");
    QTest::addColumn<bool>("ends");
    QTest::newRow("OK clicked") << int(QMessageBox::Ok) << false << false;
    QTest::newRow("Cancel clicked") << int(QMessageBox::Cancel) << false << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << true << true;
    QTest::newRow("Enter") << int(Qt::Key_Return) << true << false;
  }

  void startUpQuestion() {
    QFETCH(int, answer);
    QFETCH(bool, by_key);
    QFETCH(bool, ends);
    ModalScript script;
    if (by_key)
      script.KeyOnBox(Qt::Key(answer));
    else
      script.AnswerBox(QMessageBox::StandardButton(answer));
    auto d = MakeDesktop();
    d->Start({}, {});

    QCOMPARE(script.boxes.size(), 1u);
    const SeenBox& box = script.boxes[0];
    QCOMPARE(box.caption, QStringLiteral("ご確認下さい"));
    QCOMPARE(box.text, QString::fromUtf8(kStartQuestion));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button_texts, QStringList({QStringLiteral("OK"), QStringLiteral("キャンセル")}));
    QVERIFY(!box.button_icons);
    QCOMPARE(d->App().Terminated(), ends);
    QCOMPARE(d->WindowOf(d->Forms().Main()).isVisible(), !ends);
    // Run is called only in the rows that end the program; with the main window open it would
    // block, as nothing here would end it.
    if (ends) QCOMPARE(d->Run(), 0);  // the loop ends at its first turn
    // Answering the question, either way, must not touch the port.
    QCOMPARE(device_->opens, 0);
    // The dialogs exist either way, hidden.
    QVERIFY(!d->WindowOf(d->Forms().Status()).isVisible());
    QVERIFY(!d->WindowOf(d->Forms().VerCheck()).isVisible());
  }

  // Every kind of box: the buttons named as on a Japanese desktop, no
  // pictures on them, and the answer of the button pressed.
  void messageBoxButtons_data() {
    // The enums travel as int and are cast back after QFETCH, so the table needs no metatype for
    // them.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("result");
    // ModalScript records the texts sorted by the value of the standard button, so these lists
    // follow that order, OK before Cancel and Yes before No, whatever the order on screen.
    const QStringList ok_cancel{QStringLiteral("OK"), QStringLiteral("キャンセル")};
    const QStringList yes_no{QStringLiteral("はい"), QStringLiteral("いいえ")};
    QTest::newRow("OK") << int(MsgButtons::Ok) << int(QMessageBox::Ok) << QStringList{QStringLiteral("OK")}
                        << int(ModalResult::Ok);
    QTest::newRow("OK/Cancel, OK") << int(MsgButtons::OkCancel) << int(QMessageBox::Ok) << ok_cancel
                                   << int(ModalResult::Ok);
    QTest::newRow("OK/Cancel, Cancel") << int(MsgButtons::OkCancel) << int(QMessageBox::Cancel) << ok_cancel
                                       << int(ModalResult::Cancel);
    QTest::newRow("Yes/No, Yes") << int(MsgButtons::YesNo) << int(QMessageBox::Yes) << yes_no
                                 << int(ModalResult::Yes);
    QTest::newRow("Yes/No, No") << int(MsgButtons::YesNo) << int(QMessageBox::No) << yes_no << int(ModalResult::No);
  }

  void messageBoxButtons() {
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(QStringList, texts);
    QFETCH(int, result);
    // No Desktop or event loop of ours is needed: the box runs Qt's own modal loop, and the
    // script's QTimer ticks inside it.
    QtUi ui;
    ModalScript script;
    script.AnswerBox(QMessageBox::StandardButton(press));
    const ModalResult r = ui.MessageBox("本文", "見出し", MsgIcon::Error, MsgButtons(buttons));
    QCOMPARE(script.boxes.size(), 1u);
    QCOMPARE(script.boxes[0].button_texts, texts);
    QVERIFY(!script.boxes[0].button_icons);
    QCOMPARE(int(r), result);
  }

  void mainWindowLayout() {
    auto d = Started();
    TMain_Form& main = d->Forms().Main();
    FormWindow& w = d->WindowOf(main);
    QCOMPARE(w.windowTitle(), QStringLiteral("バージョンアップユーティリティ"));
    QCOMPARE(d->App().Title, std::string("ISDN TA バージョンアップ ユーティリティ"));
    // size() leaves out the window frame, while the centring below works with frameGeometry(),
    // which includes it.
    QCOMPARE(w.size(), QSize(418, 457));
    QCOMPARE(w.minimumSize(), w.maximumSize());  // no resizing
    const Qt::WindowFlags f = w.windowFlags();
    QVERIFY(!(f & Qt::WindowCloseButtonHint));
    QVERIFY(!(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!(f & Qt::WindowStaysOnTopHint));

    // Centred by its outer size, with integer division.
    const QSize screen = w.screen()->geometry().size();
    const QSize outer = w.frameGeometry().size();
    // Without a frame, on a screen of 1024 x 768, this gives (1024 - 418) / 2 = 303 and (768 -
    // 457) / 2 = 155, the half pixel dropped.
    QCOMPARE(w.frameGeometry().topLeft(),
             QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));

    CheckControls(*d, main, kMainControls, std::size(kMainControls));
    QVERIFY(Find<LabelWidget>(*d, main, "Label10")->font().bold());
    // QFontInfo names the family actually in use, where font() would only give the one asked for.
    // Either kind of Japanese font is accepted, since the installed ones differ between systems.
    QVERIFY(QFontInfo(Find(*d, main, "Label3")->font()).family().contains(QStringLiteral("Gothic")) ||
            QFontInfo(Find(*d, main, "Label3")->font()).family().contains(QStringLiteral("CJK")));

    auto* com = Find<QComboBox>(*d, main, "CBox_com");
    // With no port lister given, the box holds just COM1 to COM9.
    QCOMPARE(com->count(), 9);
    for (int i = 0; i < 9; ++i) {
      const QString name = QStringLiteral("COM%1").arg(i + 1);
      QCOMPARE(com->itemText(i), name);
      // Compared with what ResolvePortDevice gives now and not with fixed paths, so the check
      // still holds where a port is mapped to another device.
      QCOMPARE(com->itemData(i, Qt::ToolTipRole).toString(), ToQt(ResolvePortDevice(FromQt(name))));
    }
    QCOMPARE(com->maxVisibleItems(), 9);
    QVERIFY(!com->isEditable());
    auto* bps = Find<QComboBox>(*d, main, "CBox_bps");
    QCOMPARE(bps->count(), 2);
    QCOMPARE(bps->itemText(0), QStringLiteral("38400"));
    QCOMPARE(bps->currentIndex(), 1);

    // Focus on Browse; Tab walks the keyboard order and wraps.
    QCOMPARE(QApplication::focusWidget(), Find(*d, main, "Bt_ref"));
    // Starting from Bt_end shows the wrap as well: the entry after it is Ed_filename, the first of
    // the order.
    QCOMPARE(FocusChain(&w, Find(*d, main, "Bt_end")),
             QStringList({"Bt_end", "Ed_filename", "CBox_com", "Bt_ref", "CBox_bps", "Bt_jikkou"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("CBox_bps"));
    // The form's own idea of the focused control has to follow Qt's focus, not just the widget.
    QCOMPARE(main.Focused(), &main.CBox_bps);
    // Two more Tabs go past Bt_jikkou to Bt_end. The focused widget is asked for anew each time,
    // because the key must go to where the last Tab led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Bt_end"));

    // Choosing rows reaches the model the port is opened from.
    com->setCurrentIndex(4);
    // Rows count from 0, so index 4 is COM5.
    QCOMPARE(main.CBox_com.Text(), std::string("COM5"));
    // Up goes from row 1, 115200, to row 0, 38400, and the model must follow a key press as it
    // follows a choice made in code.
    QTest::keyClick(bps, Qt::Key_Up);
    QCOMPARE(main.CBox_bps.ItemIndex(), 0);

    QVERIFY(w.grab().save(ShotPath(QStringLiteral("main_window"))));
  }

  // The ports the system has beyond COM1..COM9, read as the window opens:
  // rows after the nine, each opening its own device.
  void portRowsAfterCom9() {
    // The /dev/ttyS2 entry below is expected to be left out because COM3 already stands for it,
    // which no longer holds when COM3 is mapped to another device.
    if (qEnvironmentVariableIsSet("TA_VERUP_COM3")) QSKIP("TA_VERUP_COM3 maps COM3 elsewhere");
    int asked = 0;
    auto d = Started({}, [&asked] {
      ++asked;
      return std::vector<PortInfo>{{"/dev/ttyACM0", "/dev/ttyACM0", "", "ISDN TA", "", "", ""},
                                   {"/dev/ttyS2", "/dev/ttyS2", "", "UART 16550A", "", "", ""},  // COM3's
                                   {"/dev/ttyUSB10", "/dev/ttyUSB10", "", "", "", "", ""}};
    });
    // Opening the window asks for the ports once, without the list having been opened.
    QCOMPARE(asked, 1);
    TMain_Form& main = d->Forms().Main();
    auto* com = Find<QComboBox>(*d, main, "CBox_com");
    // Three ports are reported and two get a row, 9 + 2 = 11, because /dev/ttyS2 can already be
    // reached as COM3. The others keep the order in which they were reported.
    QCOMPARE(com->count(), 11);
    for (int i = 0; i < 9; ++i) QCOMPARE(com->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    QCOMPARE(com->itemText(9), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(com->itemText(10), QStringLiteral("/dev/ttyUSB10"));
    QCOMPARE(com->itemData(10, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB10"));
    QCOMPARE(com->currentIndex(), 0);
    com->setCurrentIndex(10);
    // An added row gives its device path, while one of the first nine gives its COM name, as
    // checked below for row 2.
    QCOMPARE(main.ChosenPort(), std::string("/dev/ttyUSB10"));
    com->setCurrentIndex(2);
    QCOMPARE(main.ChosenPort(), std::string("COM3"));
  }

  // An adapter plugged in while the window is open: the box reads the
  // ports again when its list opens, keeping the chosen row.
  void portRowsReadAgainWhenTheListOpens() {
    // The lister captures this by reference, so assigning to it later acts as plugging an adapter
    // in. It is declared before the desktop and so outlives the lister that reads it.
    std::vector<PortInfo> present = {{"/dev/ttyUSB1", "/dev/ttyUSB1", "", "", "", "", ""}};
    auto d = Started({}, [&present] { return present; });
    TMain_Form& main = d->Forms().Main();
    auto* com = Find<QComboBox>(*d, main, "CBox_com");
    QCOMPARE(com->count(), 10);
    com->setCurrentIndex(9);
    present = {{"/dev/ttyACM0", "/dev/ttyACM0", "", "ISDN TA", "", "", ""},
               {"/dev/ttyUSB1", "/dev/ttyUSB1", "", "", "", "", ""}};
    com->showPopup();
    QCOMPARE(com->count(), 11);
    QCOMPARE(com->itemText(9), QStringLiteral("/dev/ttyACM0"));
    // The choice follows the device and not the row number: /dev/ttyACM0 takes row 9, and the
    // chosen /dev/ttyUSB1 moves from 9 to 10.
    QCOMPARE(com->currentIndex(), 10);
    QCOMPARE(com->itemData(9, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(main.ChosenPort(), std::string("/dev/ttyUSB1"));
    com->hidePopup();
  }

  void dialogLayouts() {
    auto d = Started();
    TStatusDlg& status = d->Forms().Status();
    TVerCheckDlg& ver = d->Forms().VerCheck();

    // A progress of 0 matches the "0%" in kStatusControls.
    ShowErasing(*d, 0);
    FormWindow& sw = d->WindowOf(status);
    QVERIFY(sw.isVisible());
    QCOMPARE(sw.size(), QSize(362, 132));
    QCOMPARE(sw.minimumSize(), sw.maximumSize());
    QVERIFY(sw.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(sw.windowFlags() & Qt::WindowCloseButtonHint));
    const QSize screen = sw.screen()->geometry().size();
    QCOMPARE(sw.frameGeometry().topLeft(), QPoint((screen.width() - sw.frameGeometry().width()) / 2,
                                                  (screen.height() - sw.frameGeometry().height()) / 2));
    // The hidden ones too: show them to compare their texts and places.
    status.Lb_msg_2.SetVisible(true);
    status.Bt_yes.SetVisible(true);
    status.Bt_no.SetVisible(true);
    CheckControls(*d, status, kStatusControls, std::size(kStatusControls));
    QCOMPARE(FocusChain(&sw, Find(*d, status, "CancelBtn")), QStringList({"CancelBtn", "Bt_yes", "Bt_no"}));
    // Undoes what was shown for the comparison and enables the main window that ShowErasing
    // disabled, before the next dialog comes up.
    status.RestoreButtons();
    status.Lb_msg_2.SetVisible(false);
    status.HideDialog();
    d->Forms().Main().SetEnabled(true);

    ModalScript script;
    // ShowModal blocks until the dialog is closed, so the checks run as a step inside it, and the
    // click at the end lets it return.
    script.Then([&](QWidget* modal) {
      FormWindow& vw = d->WindowOf(ver);
      QCOMPARE(modal, static_cast<QWidget*>(&vw));
      QCOMPARE(vw.windowTitle(), QStringLiteral("バージョンの確認"));
      QCOMPARE(vw.size(), QSize(425, 308));
      QCOMPARE(vw.minimumSize(), vw.maximumSize());
      QCOMPARE(vw.frameGeometry().topLeft(), QPoint((screen.width() - vw.frameGeometry().width()) / 2,
                                                    (screen.height() - vw.frameGeometry().height()) / 2));
      CheckControls(*d, ver, kVersionControls, std::size(kVersionControls));
      QCOMPARE(Find<LabelWidget>(*d, ver, "Label3")->textColor(), QColor(0x00, 0x00, 0x80));
      QCOMPARE(FocusChain(&vw, Find(*d, ver, "OKBtn")), QStringList({"OKBtn", "CancelBtn"}));
      // Version texts wider than the five blanks are not cut off.
      ver.Lb_upver.SetCaption("2.10");
      auto* up = Find<LabelWidget>(*d, ver, "Lb_upver");
      QVERIFY(up->width() >= up->textSize().width());
      // The label starts at 16 in a panel 100 wide, so it may grow to 84 pixels: 16 + 84 - 1 = 99.
      QVERIFY(up->geometry().right() < Find(*d, ver, "Panel3")->width());
      QTest::mouseClick(Find<QPushButton>(*d, ver, "OKBtn"), Qt::LeftButton);
    });
    QCOMPARE(ver.ShowModal(), ModalResult::Ok);
    QVERIFY(script.Done());
    QVERIFY(!d->WindowOf(ver).isVisible());
  }

  void commandLineArgument_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("shown");
    // The box shows only the part after the last slash, while Image_path keeps the argument as
    // given. The test creates none of these files, so the name is taken over without one being
    // there.
    QTest::newRow("full path") << "/srv/images/RM620.V21" << "RM620.V21";
    QTest::newRow("relative path") << "images/old/RM620.V20" << "RM620.V20";
    QTest::newRow("bare name") << "RM620.V19" << "RM620.V19";
  }

  void commandLineArgument() {
    QFETCH(QString, arg);
    QFETCH(QString, shown);
    auto d = Started(FromQt(arg));
    QCOMPARE(Find<QLineEdit>(*d, d->Forms().Main(), "Ed_filename")->text(), shown);
    QCOMPARE(d->Forms().Main().Image_path, FromQt(arg));
  }

  void browseThenEditedName() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RM620.V21"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The content is not read in this test; the file is there so that the dialog has something
    // real to select.
    f.write(QByteArray(64, 'x'));
    f.close();

    auto d = Started();
    TMain_Form& main = d->Forms().Main();
    auto* edit = Find<QLineEdit>(*d, main, "Ed_filename");
    ModalScript script;
    // Cancel first: nothing changes.
    script.Then([](QWidget* modal) {
      auto* fd = qobject_cast<QFileDialog*>(modal);
      QVERIFY(fd);
      fd->reject();
    });
    script.Then([&](QWidget* modal) {
      auto* fd = qobject_cast<QFileDialog*>(modal);
      QVERIFY(fd);
      // One filter entry: that description and that pattern.
      QCOMPARE(fd->nameFilters(), QStringList{QString::fromUtf8("ﾌｧｰﾑｳｪｱﾌｧｲﾙ(RM*.*) (RM*.??" "?)")});
      auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      QVERIFY(types);
      QCOMPARE(types->count(), 1);
      // The list shows the description alone, without the pattern that nameFilters() still
      // carries.
      QCOMPARE(types->itemText(0), QStringLiteral("ﾌｧｰﾑｳｪｱﾌｧｲﾙ(RM*.*)"));
      fd->setDirectory(dir.path());
      fd->selectFile(path);
      // accept() is protected in QFileDialog but public in QDialog, so it is called through the
      // base class; being virtual, it still runs the file dialog's version.
      static_cast<QDialog*>(fd)->accept();
    });
    // The first click uses up the rejecting step and the second one the accepting step, so the
    // clicks must match the queue in number and order.
    QTest::mouseClick(Find<QPushButton>(*d, main, "Bt_ref"), Qt::LeftButton);
    QCOMPARE(edit->text(), QString());
    QVERIFY(main.Image_path.empty());
    QTest::mouseClick(Find<QPushButton>(*d, main, "Bt_ref"), Qt::LeftButton);
    QVERIFY(script.Done());
    QCOMPARE(edit->text(), QStringLiteral("RM620.V21"));
    QCOMPARE(main.Image_path, FromQt(path));

    // Only the letter case edited: the typed text replaces the whole path,
    // taken from the current folder, where there is no such file.
    edit->setFocus();
    // Selects the whole name, so that the typing replaces it instead of being added to it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("rm620.v21"));
    QCOMPARE(main.Ed_filename.Text(), std::string("rm620.v21"));
    script.AnswerBox(QMessageBox::Ok);
    ClickStart(*d);
    // The file dialogs were answered by plain Then steps, which record nothing, so this is the
    // first box in the list.
    QCOMPARE(script.boxes.size(), 1u);
    QCOMPARE(script.boxes[0].text, QStringLiteral("指定されたファイルが見つかりません。"));
    QCOMPARE(script.boxes[0].caption, QStringLiteral("選択確認"));
    QCOMPARE(script.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(main.Image_path, std::string("rm620.v21"));
    QCOMPARE(device_->opens, 0);
    QVERIFY(d->WindowOf(main).isEnabled());
  }

  void startRefused_data() {
    QTest::addColumn<QString>("typed");  // replaces the box's text; "<dir>" is a folder
    QTest::addColumn<QString>("message");
    QTest::newRow("empty name") << "" << "ファイル名を選択して下さい。";
    QTest::newRow("folder") << "<dir>" << "指定されたファイルが見つかりません。";
    QTest::newRow("no such file") << "RM000.XYZ" << "指定されたファイルが見つかりません。";
  }

  void startRefused() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The folder is made anew for each row, so the data table can only hold a placeholder for its
    // path.
    if (typed == QStringLiteral("<dir>")) typed = dir.path();
    // Starts with a path already chosen, so that a refusal shows the typed text to count and not
    // the path kept from before.
    auto d = Started("/srv/images/RM620.V21");
    TMain_Form& main = d->Forms().Main();
    auto* edit = Find<QLineEdit>(*d, main, "Ed_filename");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Clears the box on its own, because the row with the empty name types nothing that would
    // replace the selection.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, typed);
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);
    ClickStart(*d);
    QCOMPARE(script.boxes.size(), 1u);
    QCOMPARE(script.boxes[0].text, message);
    QCOMPARE(script.boxes[0].caption, QStringLiteral("選択確認"));
    QCOMPARE(script.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(script.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(device_->opens, 0);
    // A refusal must leave the program ready for another try, with the window enabled and the loop
    // not told to end.
    QVERIFY(d->WindowOf(main).isEnabled());
    QVERIFY(!d->App().Terminated());
  }

  void shortFileGivesTheGeneralErrorReport() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RM620.V21"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Ten bytes are too few, so reading runs past the end and throws, instead of ending in one of
    // the form's own refusals.
    f.write(QByteArray(10, '1'));
    f.close();
    auto d = Started(FromQt(path));
    ModalScript script;
    script.AnswerBox(QMessageBox::Ok);
    ClickStart(*d);
    QCOMPARE(script.boxes.size(), 1u);
    // The general report is headed by the application's title, while the form's own refusals are
    // headed 選択確認.
    QCOMPARE(script.boxes[0].caption, QStringLiteral("ISDN TA バージョンアップ ユーティリティ"));
    QCOMPARE(script.boxes[0].text, QStringLiteral("ファイルの末尾以降を読み取りました"));
    QCOMPARE(script.boxes[0].icon, QMessageBox::Critical);
    // The file is read before the port is opened, so a bad file never reaches the device.
    QCOMPARE(device_->opens, 0);
    QVERIFY(d->WindowOf(d->Forms().Main()).isEnabled());
    // The error must not leave a run half started: the phase is idle again and the window takes
    // input.
    QCOMPARE(d->Forms().Run().Comm_phase, Phase::Idle);
  }

  void closeBox() {
    auto d = Started();
    TStatusDlg& status = d->Forms().Status();
    FormWindow& main_window = d->WindowOf(d->Forms().Main());
    // close() returns false when the window turns the request down, which is what is expected
    // here: the program is not left this way.
    QVERIFY(!main_window.close());
    QVERIFY(main_window.isVisible());
    QVERIFY(!d->App().Terminated());

    // Status dialog: a close request raises the abort question, and the
    // dialog stays.
    ShowErasing(*d, 10);
    FormWindow& sw = d->WindowOf(status);
    QVERIFY(!sw.close());
    QVERIFY(sw.isVisible());
    QVERIFY(Find(*d, status, "Bt_yes")->isVisible());
    QCOMPARE(Find<LabelWidget>(*d, status, "Lb_msg")->text(), QStringLiteral("バージョンアップを中止します。よろしいですか？"));
    // Asked again while the question is open: the saved line stays the old one.
    QVERIFY(!sw.close());
    QTest::mouseClick(Find<QPushButton>(*d, status, "Bt_no"), Qt::LeftButton);
    // Had the second request saved the line again, いいえ would now bring back the question itself.
    QCOMPARE(Find<LabelWidget>(*d, status, "Lb_msg")->text(), QStringLiteral("機器のプログラムを消去中です。"));

    // While CancelBtn is disabled the request is refused without a question.
    ShowRestarting(*d);
    QVERIFY(!sw.close());
    QVERIFY(sw.isVisible());
    QVERIFY(!Find(*d, status, "Bt_yes")->isVisible());
    QCOMPARE(Find<LabelWidget>(*d, status, "Lb_msg")->text(), QStringLiteral("再起動中です。"));
    // The refused request must not have released the main window, which stays disabled while the
    // dialog is up.
    QCOMPARE(d->Forms().Main().Enabled(), false);

    // The version dialog: closing answers No.
    ModalScript script;
    script.Then([&](QWidget* modal) { modal->close(); });
    QCOMPARE(d->Forms().VerCheck().ShowModal(), ModalResult::Cancel);
  }

  void statusDialogKeys() {
    auto d = Started();
    TStatusDlg& status = d->Forms().Status();
    ShowErasing(*d, 20);
    FormWindow& sw = d->WindowOf(status);
    // QApplication::focusWidget() gives null while no window of the program is active, so the key
    // tests wait for this first.
    QVERIFY(QTest::qWaitForWindowActive(&sw));
    auto* msg = Find<LabelWidget>(*d, status, "Lb_msg");

    QTest::keyClick(&sw, Qt::Key_Escape);  // presses 中止
    QVERIFY(Find(*d, status, "Bt_no")->isVisible());
    // The question opens with the focus on いいえ, so Enter pressed straight away lets the update go
    // on.
    QCOMPARE(QApplication::focusWidget(), Find(*d, status, "Bt_no"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // presses the focused いいえ
    QVERIFY(!Find(*d, status, "Bt_no")->isVisible());
    QCOMPARE(msg->text(), QStringLiteral("機器のプログラムを消去中です。"));
    // After the answer the focus is back on 中止, so the next Enter asks again.
    QCOMPARE(QApplication::focusWidget(), Find(*d, status, "CancelBtn"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);  // presses the focused 中止
    QVERIFY(Find(*d, status, "Bt_yes")->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // no cancel button shown: nothing
    QVERIFY(Find(*d, status, "Bt_yes")->isVisible());
    QTest::mouseClick(Find<QPushButton>(*d, status, "Bt_no"), Qt::LeftButton);

    // CancelBtn is visible again but disabled, and Escape must respect that just as a mouse click
    // would.
    status.SetCancelEnabled(false);
    QTest::keyClick(&sw, Qt::Key_Escape);
    QVERIFY(!Find(*d, status, "Bt_yes")->isVisible());
    QCOMPARE(msg->text(), QStringLiteral("機器のプログラムを消去中です。"));
  }

  void versionDialogAnswers_data() {
    // Holds a word for a key sequence or, failing that, the object name of the button to click.
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    // The dialog opens with the focus on いいえ, so Enter declines just as Escape does; accepting
    // takes a click or a Tab first.
    QTest::newRow("Enter") << "enter" << int(ModalResult::Cancel);
    QTest::newRow("Esc") << "esc" << int(ModalResult::Cancel);
    QTest::newRow("click はい") << "OKBtn" << int(ModalResult::Ok);
    QTest::newRow("click いいえ") << "CancelBtn" << int(ModalResult::Cancel);
    QTest::newRow("Tab then Enter") << "tab-enter" << int(ModalResult::Ok);
  }

  void versionDialogAnswers() {
    QFETCH(QString, action);
    QFETCH(int, result);
    auto d = Started();
    TVerCheckDlg& ver = d->Forms().VerCheck();
    ModalScript script;
    script.Then([&](QWidget* modal) {
      QVERIFY(QTest::qWaitForWindowActive(modal));
      QCOMPARE(QApplication::focusWidget(), Find(*d, ver, "CancelBtn"));  // on いいえ
      if (action == QStringLiteral("enter")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      } else if (action == QStringLiteral("esc")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else if (action == QStringLiteral("tab-enter")) {
        // One Tab wraps round from CancelBtn, the last of the two, to OKBtn.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Find(*d, ver, "OKBtn"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      } else {
        QTest::mouseClick(Find<QPushButton>(*d, ver, action.toUtf8().constData()), Qt::LeftButton);
      }
    });
    QCOMPARE(int(ver.ShowModal()), result);
    QVERIFY(script.Done());
    QVERIFY(!d->WindowOf(ver).isVisible());
  }

  void abortQuestion() {
    auto d = Started();
    TMain_Form& main = d->Forms().Main();
    TStatusDlg& status = d->Forms().Status();
    ModalScript script;  // no message box may come
    ShowErasing(*d, 30);
    auto* msg = Find<LabelWidget>(*d, status, "Lb_msg");
    auto click = [&](const char* name) { QTest::mouseClick(Find<QPushButton>(*d, status, name), Qt::LeftButton); };

    click("CancelBtn");
    QCOMPARE(msg->text(), QStringLiteral("バージョンアップを中止します。よろしいですか？"));
    QVERIFY(!Find(*d, status, "CancelBtn")->isVisible());
    QVERIFY(Find(*d, status, "Bt_yes")->isVisible() && Find(*d, status, "Bt_no")->isVisible());
    // A step moves on meanwhile; いいえ still brings back the line from before.
    status.SetStatus("ファームウェアファイルを転送中です。");
    click("Bt_no");
    QCOMPARE(msg->text(), QStringLiteral("機器のプログラムを消去中です。"));
    QVERIFY(Find(*d, status, "CancelBtn")->isVisible());
    QVERIFY(!Find(*d, status, "Bt_yes")->isVisible());
    QVERIFY(d->WindowOf(status).isVisible());
    QVERIFY(!d->WindowOf(main).isEnabled());

    // Before the "Y" that starts the erase: the abort shows no message.
    main.Run.Comm_phase = Phase::LoaderId;
    click("CancelBtn");
    click("Bt_yes");
    QVERIFY(!d->WindowOf(status).isVisible());
    QVERIFY(d->WindowOf(main).isEnabled());
    QCOMPARE(main.Run.Comm_phase, Phase::Idle);
    // An abort has to stop the timer too, or a later tick could carry on with a run that is
    // already over.
    QVERIFY(!main.Run.Timer2.Running());
    QVERIFY(script.boxes.empty());
    // Shown again later, it has its normal buttons.
    ShowErasing(*d, 0);
    QVERIFY(Find(*d, status, "CancelBtn")->isVisible());
    QVERIFY(!Find(*d, status, "Bt_yes")->isVisible());

    // Once the erase has begun, the abort's box says the TA is erased.
    main.Run.Comm_phase = Phase::Erase;
    script.AnswerBox(QMessageBox::Ok);
    click("CancelBtn");
    click("Bt_yes");
    // The box need not come up inside the click, so the loop is pumped until the script has taken
    // its step, for ten seconds at most.
    QVERIFY(PumpUntil(d->Loop(), [&] { return script.Done(); }));
    QCOMPARE(script.boxes.size(), std::size_t(1));
    // The text constant separates its lines with CR LF, while the box holds plain LF, so the
    // constant is converted before comparing.
    QCOMPARE(script.boxes[0].text, QString::fromUtf8(texts::kAbortedErased).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(!d->WindowOf(status).isVisible());
    QVERIFY(d->WindowOf(main).isEnabled());
  }

  // The pictures are not compared with anything; the test fails when one can't be saved or when
  // the few checks between them fail.
  void screenshots() {
    auto d = Started("/srv/images/RM620.V21");
    TStatusDlg& status = d->Forms().Status();
    TVerCheckDlg& ver = d->Forms().VerCheck();
    QVERIFY(d->WindowOf(d->Forms().Main()).grab().save(ShotPath(QStringLiteral("main_window"))));

    ver.Lb_ver.SetCaption("1.05");
    ver.Lb_upver.SetCaption("2.10");
    ModalScript script;
    // The picture has to be taken while ShowModal is running, and Escape then closes the dialog so
    // that the test can go on.
    script.Then([&](QWidget* modal) {
      QVERIFY(modal->grab().save(ShotPath(QStringLiteral("version_dialog"))));
      QTest::keyClick(modal, Qt::Key_Escape);
    });
    ver.ShowModal();
    QVERIFY(script.Done());

    ShowErasing(*d, 42);
    FormWindow& sw = d->WindowOf(status);
    QCOMPARE(Find<GaugeWidget>(*d, status, "Gauge1")->shownText(), QStringLiteral("42%"));
    QVERIFY(sw.grab().save(ShotPath(QStringLiteral("status_erase"))));
    status.CancelBtnClick();
    QVERIFY(sw.grab().save(ShotPath(QStringLiteral("status_abort_question"))));
    // Answers the question so that the dialog is back to its normal buttons before the restart
    // picture.
    status.Bt_noClick();
    ShowRestarting(*d);
    QVERIFY(sw.grab().save(ShotPath(QStringLiteral("status_restart"))));
  }
};

TAV_QT_TEST_MAIN(WindowTest)
#include "window_test.moc"
