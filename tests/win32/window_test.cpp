// The Windows face in-process: the three forms mirrored by native windows
// at their design places, in Japanese faces, with the Close command
// disabled, keys and clicks going back to the models, the gauge's drawing,
// and message boxes answered by a helper thread as a user would.
#include "app/win32/forms/windows_api.h"
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/win32_terminal.h"
#include "app/win32/desktop.h"
#include "os/win32/win32_power.h"
#include "app/win32/forms/fonts.h"
#include "os/win32/win32_text.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"
#include "win32_test_support.h"

using namespace tav;
using namespace tav::win32_test;

namespace {

// A port that is never there: it counts the attempts to open it.
class CountingDevice : public SerialDevice {
 public:
  explicit CountingDevice(int& opens) : opens_(opens) {}
  void Open(const std::string& port, int) override {
    ++opens_;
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

 private:
  int& opens_;
};

// Answers this process's message boxes from a thread of its own (the box
// runs its own loop on the program's thread), one scripted button each;
// a box beyond the script is recorded and closed.
class BoxAnswerer {
 public:
  BoxAnswerer() : thread_([this] { Run(); }) {}
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  void Answer(int id) {
    std::lock_guard lock(mutex_);
    script_.push_back(id);
  }
  std::vector<Box> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int Unexpected() const { return unexpected_; }

 private:
  void Run() {
    HWND last = nullptr;
    while (!stop_) {
      Box box;
      if (FindBox(GetCurrentProcessId(), box) && box.hwnd != last) {
        last = box.hwnd;
        int id = IDCANCEL;
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(box);
          if (script_.empty()) {
            ++unexpected_;
            id = box.buttons.size() == 1 ? IDOK : IDCANCEL;
          } else {
            id = script_.front();
            script_.pop_front();
          }
        }
        Sleep(50);  // let it paint, as a user would look first
        PressBoxButton(box, id);
      }
      Sleep(20);
    }
  }

  std::mutex mutex_;
  std::deque<int> script_;
  std::vector<Box> seen_;
  std::atomic<int> unexpected_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool PumpUntil(EventLoop& loop, const std::function<bool()>& done, int limit_ms = 10000) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit_ms);
  while (!done()) {
    if (GetTickCount64() > end) return false;
    loop.WaitMessage(Ms(10));
  }
  return true;
}

void Pump(EventLoop& loop, int ms) {
  PumpUntil(loop, [] { return false; }, ms);
}

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("TAV_SCREENSHOT_DIR");
  if (!dir || !*dir) return {};
  CreateDirectoryW(Utf8ToWide(dir).c_str(), nullptr);
  return std::string(dir) + "\\" + name;
}

// A control's place in its parent's client area.
RECT PlaceOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

const char kStartQuestion[] =
    "バージョンアップを開始しますと本機TAに接続されている機器は\r\n使用できなくなります。\r\n\r\n"
    "接続されている機器の使用状況を確認の上バージョンアップを\r\n開始して下さい。\r\n\r\n"
    "バージョンアップを開始しますか？";

class WindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<Win32Desktop> Make(Win32Desktop::PortLister ports = {}) {
    return std::make_unique<Win32Desktop>([this](Win32Loop&) { return std::make_unique<CountingDevice>(opens_); },
                                          nullptr, std::move(ports));
  }
  // Started with OK at the start-up question, the main window up.
  std::unique_ptr<Win32Desktop> Started(const std::string& arg = {}, Win32Desktop::PortLister ports = {}) {
    boxes_.Answer(IDOK);
    auto d = Make(std::move(ports));
    d->Start(arg);
    HWND main = d->WindowOf(d->Forms().Main()).Handle();
    EXPECT_TRUE(PumpUntil(d->Loop(), [&] { return IsWindowVisible(main) && GetActiveWindow() == main; }));
    Pump(d->Loop(), 100);
    return d;
  }
  static HWND H(Win32Desktop& d, const Control& c) {
    TForm* f = const_cast<Control&>(c).OwnerForm();
    return d.WindowOf(*f).HandleOf(c);
  }

  int opens_ = 0;
  BoxAnswerer boxes_;
};

struct StartCase {
  int answer;
  bool ends;
};

class StartUpQuestion : public WindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpQuestion, AnsweredInTheSystemsBox) {
  boxes_.Answer(GetParam().answer);
  auto d = Make();
  d->Start({});
  const auto seen = boxes_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, L"ご確認下さい");
  EXPECT_EQ(Utf8(seen[0].text), kStartQuestion);
  EXPECT_EQ(seen[0].buttons, (std::vector<std::wstring>{L"OK", L"キャンセル"}));
  EXPECT_TRUE(seen[0].has_icon);
  EXPECT_EQ(d->App().Terminated(), GetParam().ends);
  Pump(d->Loop(), 100);
  EXPECT_EQ(IsWindowVisible(d->WindowOf(d->Forms().Main()).Handle()) != 0, !GetParam().ends);
  // The dialogs exist either way, hidden; no port was touched.
  EXPECT_FALSE(IsWindowVisible(d->WindowOf(d->Forms().Status()).Handle()));
  EXPECT_FALSE(IsWindowVisible(d->WindowOf(d->Forms().VerCheck()).Handle()));
  EXPECT_EQ(opens_, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, StartUpQuestion,
                         ::testing::Values(StartCase{IDOK, false}, StartCase{IDCANCEL, true}));

TEST_F(WindowTest, MainWindowIsTheClassASecondCopyLooksFor) {
  auto d = Started();
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  EXPECT_EQ(FindWindowW(L"TMain_Form", nullptr), main);
  EXPECT_EQ(ClassOf(d->WindowOf(d->Forms().VerCheck()).Handle()), L"TVerCheckDlg");
  EXPECT_EQ(ClassOf(d->WindowOf(d->Forms().Status()).Handle()), L"TStatusDlg");
  EXPECT_EQ(TextOf(main), L"バージョンアップユーティリティ");
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 418);
  EXPECT_EQ(client.bottom, 457);
  // A fixed dialog frame: no sizing, no minimise or maximise box.
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(style & WS_CAPTION);
  // Centred on the screen with its outer size, truncating.
  RECT outer{};
  GetWindowRect(main, &outer);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
  // The dialogs belong to it: no taskbar buttons of their own.
  EXPECT_EQ(GetWindow(d->WindowOf(d->Forms().Status()).Handle(), GW_OWNER), main);
  EXPECT_EQ(GetWindow(d->WindowOf(d->Forms().VerCheck()).Handle(), GW_OWNER), main);
}

struct Place {
  const char* form;  // "main", "ver", "status"
  const char* name;
  int left, top, width, height;
  const wchar_t* cls;   // window class of the control
  const wchar_t* text;  // nullptr: not checked
  bool grows;           // a label that may be wider than designed
};

const Place kPlaces[] = {
    {"main", "Label10", 344, 23, 64, 16, L"Static", L"Ver 3.01", true},
    {"main", "Label5", 8, 47, 402, 33, L"Static", L"RM620/R620  Windows10", false},
    {"main", "Label13", 8, 79, 402, 33, L"Static", L"バージョンアップ ユーティリティ", false},
    {"main", "Panel1", 8, 120, 401, 145, L"TavPanel", nullptr, false},
    {"main", "Label3", 24, 24, 0, 0, L"Static", L"ファイル名", true},
    {"main", "Ed_filename", 117, 18, 201, 23, L"Edit", L"", false},
    {"main", "Bt_ref", 336, 18, 49, 25, L"Button", L"参照", false},
    {"main", "Label4", 24, 68, 0, 0, L"Static", L"接続ポート", true},
    {"main", "CBox_com", 117, 62, 145, 23, L"ComboBox", L"COM1", false},
    {"main", "Label1", 24, 108, 0, 0, L"Static", L"ボーレート", true},
    {"main", "CBox_bps", 117, 102, 145, 23, L"ComboBox", L"115200", false},
    {"main", "Panel2", 8, 280, 401, 113, L"TavPanel", nullptr, false},
    {"main", "Label2", 16, 8, 0, 0, L"Static", L"本機にプログラムを転送する場合は，接続ポートと、接続方式、", true},
    {"main", "Label6", 16, 28, 0, 0, L"Static", L"ファームウェアファイルを選択し、実行ボタンをクリックしてください。", true},
    {"main", "Image3", 24, 52, 32, 32, L"TavGraphic", nullptr, false},
    {"main", "Label7", 72, 52, 0, 0, L"Static", L"バージョンアップ中は、他のプログラムを起動していますと", true},
    {"main", "Label8", 72, 70, 0, 0, L"Static", L"バージョンアップを失敗することがあります。他のプログラ", true},
    {"main", "Label9", 72, 88, 0, 0, L"Static", L"ムを終了させてからご利用ください。", true},
    {"main", "Bt_jikkou", 40, 408, 150, 41, L"Button", L"実行", false},
    {"main", "Bt_end", 224, 408, 150, 41, L"Button", L"終了", false},
    {"main", "Image2", 6, 8, 152, 31, L"TavGraphic", nullptr, false},
    {"ver", "Bevel1", 8, 8, 409, 233, L"TavGraphic", nullptr, false},
    {"ver", "Label1", 42, 32, 0, 0, L"Static", L"現在のバージョン", true},
    {"ver", "Label2", 266, 32, 0, 0, L"Static", L"新しいバージョン", true},
    {"ver", "Panel2", 48, 64, 100, 36, L"TavPanel", nullptr, false},
    {"ver", "Lb_ver", 16, 2, 45, 29, L"Static", L"     ", true},
    {"ver", "Image1", 184, 64, 46, 31, L"TavGraphic", nullptr, false},
    {"ver", "Panel3", 272, 64, 100, 36, L"TavPanel", nullptr, false},
    {"ver", "Lb_upver", 16, 2, 45, 29, L"Static", L"     ", true},
    {"ver", "Label3", 109, 112, 0, 0, L"Static", L"プログラムを転送しますか？", true},
    {"ver", "Panel1", 24, 144, 377, 73, L"TavPanel", nullptr, false},
    {"ver", "Image2", 8, 16, 32, 32, L"TavGraphic", nullptr, false},
    {"ver", "Label4", 56, 16, 0, 0, L"Static", L"ホームページの注意をよくご覧になってから、バージョン", true},
    {"ver", "Label5", 56, 32, 0, 0, L"Static", L"アップを行ってください。", true},
    {"ver", "OKBtn", 62, 262, 80, 32, L"Button", L"はい", false},
    {"ver", "CancelBtn", 318, 262, 80, 32, L"Button", L"いいえ", false},
    {"status", "Bevel1", 6, 13, 350, 77, L"TavGraphic", nullptr, false},
    {"status", "Lb_msg", 16, 26, 329, 23, L"Static", L"機器のプログラムを消去中です。", false},
    {"status", "Gauge1", 44, 58, 280, 24, L"TavGraphic", nullptr, false},
    {"status", "Lb_msg_2", 16, 58, 329, 24, L"Static", L"しばらくお待ち下さい。", false},
    {"status", "Bt_yes", 40, 97, 76, 25, L"Button", L"はい", false},
    {"status", "CancelBtn", 144, 97, 76, 25, L"Button", L"中止", false},
    {"status", "Bt_no", 247, 97, 76, 25, L"Button", L"いいえ", false},
};

TEST_F(WindowTest, EveryControlAtItsPlaceWithItsText) {
  auto d = Started();
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(std::string(p.form) + "." + p.name);
    TForm& form = std::string(p.form) == "main"  ? static_cast<TForm&>(d->Forms().Main())
                  : std::string(p.form) == "ver" ? static_cast<TForm&>(d->Forms().VerCheck())
                                                 : static_cast<TForm&>(d->Forms().Status());
    Control* c = form.Find(p.name);
    ASSERT_NE(c, nullptr);
    HWND h = H(*d, *c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(_wcsicmp(ClassOf(h).c_str(), p.cls), 0) << Utf8(ClassOf(h));
    // In the window of its model's parent.
    EXPECT_EQ(GetParent(h), H(*d, *c->Parent()));
    const RECT r = PlaceOf(h);
    EXPECT_EQ(r.left, p.left);
    EXPECT_EQ(r.top, p.top);
    if (p.grows) {
      EXPECT_GE(r.right - r.left, p.width);
      EXPECT_GE(r.bottom - r.top, p.height);
      EXPECT_GT(r.right - r.left, 0);
    } else if (std::wstring(p.cls) == L"ComboBox") {
      // The closed box is as high as its font's cell needs, within two
      // pixels of its designed height.
      EXPECT_EQ(r.right - r.left, p.width);
      EXPECT_NEAR(r.bottom - r.top, p.height, 2);
    } else {
      EXPECT_EQ(r.right - r.left, p.width);
      EXPECT_EQ(r.bottom - r.top, p.height);
    }
    if (p.text) {
      EXPECT_EQ(TextOf(h), p.text);
    }
  }
}

TEST_F(WindowTest, EveryTextInAFaceWithJapaneseGlyphs) {
  auto d = Started();
  HDC dc = GetDC(nullptr);
  for (TForm* form : std::initializer_list<TForm*>{&d->Forms().Main(), &d->Forms().VerCheck(), &d->Forms().Status()})
    for (Control* c : form->AllControls()) {
      std::wstring text;
      if (auto* l = dynamic_cast<TLabel*>(c)) text = Utf8ToWide(l->Caption());
      if (auto* b = dynamic_cast<TButton*>(c)) text = Utf8ToWide(b->Caption());
      if (text.empty()) continue;
      SCOPED_TRACE(c->Name());
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(H(*d, *c), WM_GETFONT, 0, 0));
      ASSERT_NE(font, nullptr);
      LOGFONTW lf{};
      GetObjectW(font, sizeof lf, &lf);
      EXPECT_EQ(lf.lfHeight, -(c->FontPx > 0 ? c->FontPx : form->DefaultFontPx));
      EXPECT_EQ(lf.lfWeight >= FW_BOLD, c->Bold);
      EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
      EXPECT_TRUE(FaceInstalled(lf.lfFaceName, true)) << Utf8(lf.lfFaceName);
      // The face the system really uses has a glyph for every character.
      HGDIOBJ old = SelectObject(dc, font);
      std::vector<WORD> glyphs(text.size());
      GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
      SelectObject(dc, old);
      for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_NE(glyphs[i], 0xffff) << "no glyph for character " << i << " of " << Utf8(text);
    }
  ReleaseDC(nullptr, dc);
}

TEST(FontChoice, TheNamedFacesComeFirstThenJapaneseGothicFaces) {
  const auto p = FaceCandidates("ＭＳ Ｐゴシック");
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], L"ＭＳ Ｐゴシック");
  EXPECT_EQ(p[1], L"MS PGothic");
  EXPECT_EQ(p[2], L"MS UI Gothic");
  const auto ui = FaceCandidates("MS UI Gothic");
  EXPECT_EQ(ui[0], L"MS UI Gothic");
  // Whatever is chosen has Japanese glyphs on this system.
  for (const char* face : {"ＭＳ Ｐゴシック", "MS UI Gothic", "No Such Face"})
    EXPECT_TRUE(FaceInstalled(ChooseFace(face), true)) << face;
  // A face for digits only is taken as it is when installed.
  EXPECT_FALSE(FaceInstalled(L"No Such Face", false));
}

TEST_F(WindowTest, CloseCommandDisabledNotGreyedAndACloseRequestDoesWhatTheFormSays) {
  auto d = Started();
  TStatusDlg& status = d->Forms().Status();
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  HWND status_w = d->WindowOf(status).Handle();
  for (HWND w : {main, status_w}) {
    const UINT state = GetMenuState(GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND);
    EXPECT_TRUE(state & MF_DISABLED);
    EXPECT_FALSE(state & MF_GRAYED);
  }
  const UINT ver_state =
      GetMenuState(GetSystemMenu(d->WindowOf(d->Forms().VerCheck()).Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND);
  EXPECT_FALSE(ver_state & (MF_DISABLED | MF_GRAYED));

  // The main window: nothing.
  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(main, WM_CLOSE, 0, 0);
  Pump(d->Loop(), 200);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(d->App().Terminated());

  // The status dialog: the abort question, and it stays.
  status.Show();
  Pump(d->Loop(), 100);
  PostMessageW(status_w, WM_CLOSE, 0, 0);
  Pump(d->Loop(), 200);
  EXPECT_TRUE(IsWindowVisible(status_w));
  EXPECT_TRUE(IsWindowVisible(H(*d, status.Bt_yes)));
  EXPECT_TRUE(IsWindowVisible(H(*d, status.Bt_no)));
  EXPECT_FALSE(IsWindowVisible(H(*d, status.CancelBtn)));
  EXPECT_EQ(TextOf(H(*d, status.Lb_msg)), L"バージョンアップを中止します。よろしいですか？");
  EXPECT_TRUE(ShotOfClientArea(status_w, ShotPath("win32_window_abort_question.png")));
  // いいえ by a click: the status line comes back.
  PostMessageW(H(*d, status.Bt_no), BM_CLICK, 0, 0);
  Pump(d->Loop(), 200);
  EXPECT_EQ(TextOf(H(*d, status.Lb_msg)), L"機器のプログラムを消去中です。");
  EXPECT_TRUE(IsWindowVisible(H(*d, status.CancelBtn)));
}

TEST_F(WindowTest, StatusDialogOnTopCentredWithItsGauge) {
  auto d = Started();
  TStatusDlg& status = d->Forms().Status();
  HWND w = d->WindowOf(status).Handle();
  status.SetCaption("バージョンアップ中");
  status.SetStatus("ファームウェアファイルを転送中です。");
  status.Show();
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return IsWindowVisible(w) != 0; }));
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT client{}, outer{};
  GetClientRect(w, &client);
  GetWindowRect(w, &outer);
  EXPECT_EQ(client.right, 362);
  EXPECT_EQ(client.bottom, 132);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);

  // The bar's share of the gauge follows the clamped progress.
  HWND gauge = H(*d, status.Gauge1);
  auto navy_share = [&] {
    UpdateWindow(gauge);
    Pump(d->Loop(), 50);
    POINT tl{1, 2};  // above the percentage text, inside the frame
    ClientToScreen(gauge, &tl);
    const auto px = CaptureScreen(RECT{tl.x, tl.y, tl.x + 278, tl.y + 1});
    int navy = 0;
    for (auto p : px) navy += p == 0x000080;
    return static_cast<double>(navy) / static_cast<double>(px.size());
  };
  struct Case {
    long long set;
    double share;
  };
  for (const Case& c : {Case{0, 0.0}, Case{50, 0.5}, Case{150, 1.0}, Case{-5, 0.0}, Case{37, 0.37}}) {
    SCOPED_TRACE(c.set);
    status.SetProgress(c.set);
    EXPECT_NEAR(navy_share(), c.share, 0.01);
  }
  status.SetProgress(50);
  navy_share();
  EXPECT_TRUE(ShotOfClientArea(w, ShotPath("win32_window_status.png")));
}

TEST_F(WindowTest, EscRaisesTheAbortQuestionOnlyWhileAbortIsEnabled) {
  auto d = Started();
  TStatusDlg& status = d->Forms().Status();
  status.Show();
  HWND w = d->WindowOf(status).Handle();
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return GetActiveWindow() == w; }));
  status.SetCancelEnabled(false);
  PostMessageW(GetFocus() ? GetFocus() : w, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump(d->Loop(), 200);
  EXPECT_FALSE(status.QuestionOpen());
  status.SetCancelEnabled(true);
  PostMessageW(GetFocus() ? GetFocus() : w, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump(d->Loop(), 200);
  EXPECT_TRUE(status.QuestionOpen());
  EXPECT_TRUE(IsWindowVisible(H(*d, status.Bt_yes)));
  // The focus went to いいえ with the question.
  EXPECT_EQ(GetFocus(), H(*d, status.Bt_no));
}

// ---------------------------------------------------------------- while a run is under way

// The state the system keeps for this program, read without changing it.
EXECUTION_STATE ExecutionState() {
  const EXECUTION_STATE now = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(now);
  return now;
}

// A log-off or shutdown asks every top-level window; the main window
// answers no while the run could only be cut off (no abort on screen, or
// after the load), yes while the user could abort it anyway. A session
// that ends regardless ends the run first, closing the port.
TEST_F(WindowTest, ALogOffOrShutdownWaitsWhileTheRunCannotBeAborted) {
  auto d = Started();
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  TStatusDlg& status = d->Forms().Status();
  auto asked = [&] { return SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); };
  EXPECT_EQ(asked(), TRUE);  // no run

  d->Forms().Main().SetEnabled(false);  // as the Start button leaves it: identification
  EXPECT_EQ(asked(), FALSE);
  EXPECT_EQ(ExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  status.Show();
  status.SetCancelEnabled(true);  // erase and transfer: the abort button
  Pump(d->Loop(), 50);
  EXPECT_EQ(asked(), TRUE);
  status.SetCancelEnabled(false);  // after the load
  EXPECT_EQ(asked(), FALSE);

  SendMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(d->Forms().Main().Enabled());
  EXPECT_FALSE(d->Forms().Run().Running());
  EXPECT_FALSE(status.Visible());
  EXPECT_EQ(ExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));  // the PC may sleep again
  EXPECT_EQ(asked(), TRUE);
  Pump(d->Loop(), 100);
  Box box;
  EXPECT_FALSE(FindBox(GetCurrentProcessId(), box)) << Utf8(box.text);  // an abort shows nothing
}

// The console edition: its window's Close greyed while Ctrl-C is refused
// (Windows would end the program within seconds of a close), given back
// after; a console without a window of its own only keeps the PC awake.
RunPowerRequest::Calls NoPowerCalls() {
  return RunPowerRequest::Calls{[](EXECUTION_STATE s) { return s; }, [](UINT) { return UINT{0}; },
                                [](UINT) { return UINT{0}; }};
}

// A window with a system menu, as a console window has.
struct ConsoleLikeWindow {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"console", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ~ConsoleLikeWindow() { DestroyWindow(hwnd); }
  bool CloseGreyed() const {
    return (GetMenuState(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
  }
};

TEST(ConsoleRunGuard, CloseGreyedOnlyWhileTheAbortIsRefused) {
  ConsoleLikeWindow console;
  ASSERT_NE(console.hwnd, nullptr);
  {
    cli::ConsoleRunGuard guard(false, console.hwnd, NoPowerCalls());
    guard.Update(true, false);  // identification, erase, transfer: a close is Ctrl-C
    EXPECT_FALSE(console.CloseGreyed());
    guard.Update(true, true);  // from the load on
    EXPECT_TRUE(console.CloseGreyed());
    EXPECT_TRUE(guard.CloseGreyed());
    guard.Update(true, false);
    EXPECT_FALSE(console.CloseGreyed());
    guard.Update(true, true);
    EXPECT_TRUE(console.CloseGreyed());
  }  // the program ends with the guard: the Close is given back
  EXPECT_FALSE(console.CloseGreyed());
}

// A console program that uses windows hears no log-off from its console:
// its hidden top-level window is asked. No while Ctrl-C is refused, yes
// otherwise; a session that ends anyway and a sleep end the run; nothing
// once the run has gone.
TEST(ConsoleRunGuard, ALogOffIsAnsweredNoWhileCtrlCIsRefused) {
  cli::ConsoleRunGuard guard(false, nullptr, NoPowerCalls());
  const HWND w = guard.SessionWindow();
  ASSERT_NE(w, nullptr);
  // Top-level, as broadcasts reach only those, and never shown.
  EXPECT_EQ(GetAncestor(w, GA_ROOT), w);
  EXPECT_EQ(GetParent(w), nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  int ended = 0, slept = 0;
  guard.SetEndings([&] { ++ended; }, [&] { ++slept; });
  auto asked = [w] { return SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); };
  EXPECT_EQ(asked(), TRUE);  // no run
  guard.Update(true, false);  // identification, erase, transfer: Ctrl-C would stop it
  EXPECT_EQ(asked(), TRUE);
  guard.Update(true, true);  // from the load on
  EXPECT_EQ(asked(), FALSE);
  EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, 0), FALSE);  // a shutdown too
  SendMessageW(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // refused (by us or another): the run goes on
  EXPECT_EQ(ended, 0);
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);  // ending anyway
  EXPECT_EQ(ended, 1);
  SendMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(slept, 0);
  EXPECT_EQ(SendMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  EXPECT_EQ(slept, 1);
  guard.Update(true, false);
  EXPECT_EQ(asked(), TRUE);
  guard.SetEndings({}, {});
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  SendMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(slept, 1);
}

// A sleep the user asks for cannot be refused: the run ends as its abort
// would, the box says why, and the window is usable when the PC wakes.
TEST_F(WindowTest, ASleepEndsTheRunWithABoxAndTheWindowIsUsableAfter) {
  auto d = Started();
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  TStatusDlg& status = d->Forms().Status();
  // A sleep with no run: nothing.
  EXPECT_EQ(SendMessageW(main, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  Pump(d->Loop(), 100);
  EXPECT_EQ(boxes_.Seen().size(), 1u);  // the start-up question only

  d->Forms().Main().SetEnabled(false);  // a run under way
  status.Show();
  status.SetCancelEnabled(false);  // after the load, where nothing else may end it
  Pump(d->Loop(), 50);
  boxes_.Answer(IDOK);
  SendMessageW(main, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return boxes_.Seen().size() == 2; }));
  const Box box = boxes_.Seen()[1];
  EXPECT_EQ(box.caption, L"エラー");
  EXPECT_EQ(Utf8(box.text), texts::kSleepEnded);
  EXPECT_TRUE(box.has_icon);
  SendMessageW(main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  Pump(d->Loop(), 100);
  EXPECT_TRUE(d->Forms().Main().Enabled());
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindowVisible(d->WindowOf(status).Handle()));
  EXPECT_EQ(ExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

// The run on the main window's taskbar button: the gauge's share while it
// counts, busy while the TA erases or restarts, red when the run ends
// badly (until the next run starts), and a flash when it ends while the
// window is behind others.
TEST_F(WindowTest, TheRunOnTheTaskbarButtonAndAFlashWhenItEndsBehindOthers) {
  std::vector<std::string> calls;
  bool in_front = true;
  RunOnTaskbar::Calls taskbar;
  taskbar.state = [&](TBPFLAG s) {
    calls.push_back(s == TBPF_NORMAL          ? "normal"
                    : s == TBPF_INDETERMINATE ? "busy"
                    : s == TBPF_ERROR         ? "error"
                    : s == TBPF_NOPROGRESS    ? "none"
                                              : "other");
  };
  taskbar.value = [&](int percent) { calls.push_back(std::to_string(percent) + " %"); };
  taskbar.in_front = [&] { return in_front; };
  taskbar.flash = [&] { calls.push_back("flash"); };
  boxes_.Answer(IDOK);
  auto d = Make();
  d->SetTaskbarCalls(taskbar);
  d->Start({});
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return IsWindowVisible(main) != 0; }));
  TStatusDlg& status = d->Forms().Status();
  EXPECT_TRUE(calls.empty());

  d->Forms().Main().SetEnabled(false);  // Start: the run is under way
  status.SetProgress(0);
  status.Show();  // the erase: its gauge
  status.SetProgress(40);
  status.SetProgress(40);
  status.Gauge1.SetVisible(false);  // the restart: a wait
  status.Lb_msg_2.SetVisible(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"normal", "0 %", "40 %", "busy"}));

  // Behind other windows, the PC goes to sleep: the run ends with a box.
  calls.clear();
  in_front = false;
  boxes_.Answer(IDOK);
  SendMessageW(main, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return boxes_.Seen().size() == 2; }));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()), (std::vector<std::string>{"error", "100 %", "flash"}));

  // Red until the next run; a run the user stops in front shows nothing.
  calls.clear();
  in_front = true;
  d->Forms().Main().SetEnabled(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"none"}));
  d->Forms().Run().Abort();
  EXPECT_EQ(calls, (std::vector<std::string>{"none"}));
}

TEST_F(WindowTest, TabFollowsTheKeyboardOrderFromBrowse) {
  auto d = Started();
  TMain_Form& main = d->Forms().Main();
  EXPECT_EQ(GetFocus(), H(*d, main.Bt_ref));
  EXPECT_EQ(main.Focused(), &main.Bt_ref);
  const Control* order[] = {&main.CBox_bps, &main.Bt_jikkou, &main.Bt_end, &main.Ed_filename,
                            &main.CBox_com, &main.Bt_ref};
  for (const Control* next : order) {
    SCOPED_TRACE(next->Name());
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    Pump(d->Loop(), 100);
    EXPECT_EQ(GetFocus(), H(*d, *next));
    EXPECT_EQ(main.Focused(), next);
  }
}

TEST_F(WindowTest, TypingAndChoosingReachTheModels) {
  auto d = Started("C:\\images\\RM620.V21");
  TMain_Form& main = d->Forms().Main();
  EXPECT_EQ(TextOf(H(*d, main.Ed_filename)), L"RM620.V21");
  SetWindowTextW(H(*d, main.Ed_filename), L"ＲＭ６２０.V21");
  EXPECT_EQ(main.Ed_filename.Text(), "ＲＭ６２０.V21");
  HWND com = H(*d, main.CBox_com);
  SendMessageW(com, CB_SETCURSEL, 4, 0);
  SendMessageW(GetParent(com), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(com));
  EXPECT_EQ(main.CBox_com.Text(), "COM5");
  EXPECT_EQ(SendMessageW(com, CB_GETCOUNT, 0, 0), 9);
  // And back: the models' changes reach the windows.
  main.CBox_bps.SetItemIndex(0);
  EXPECT_EQ(TextOf(H(*d, main.CBox_bps)), L"38400");
  main.Label10.SetCaption("Ver 9.99");
  EXPECT_EQ(TextOf(H(*d, main.Label10)), L"Ver 9.99");
}

// The ports the system has beyond COM1..COM9, read as the window opens:
// rows after the nine, each opening its own device.
TEST_F(WindowTest, ThePortBoxOffersTheSystemsPortsAfterCom9) {
  int asked = 0;
  auto d = Started({}, [&asked] {
    ++asked;
    return std::vector<PortInfo>{{"COM3", "\\\\.\\COM3", "", "", "", "", ""},
                                 {"COM12", "\\\\.\\COM12", "", "USB Serial Port (COM12)", "", "", ""},
                                 {"COM23", "\\\\.\\COM23", "", "", "", "", ""}};
  });
  EXPECT_EQ(asked, 1);
  TMain_Form& main = d->Forms().Main();
  HWND com = H(*d, main.CBox_com);
  ASSERT_EQ(SendMessageW(com, CB_GETCOUNT, 0, 0), 11);
  auto row = [com](int i) {
    wchar_t text[64] = {};
    SendMessageW(com, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(row(i), L"COM" + std::to_wstring(i + 1));
  EXPECT_EQ(row(9), L"COM12");
  EXPECT_EQ(row(10), L"COM23");
  SendMessageW(com, CB_SETCURSEL, 9, 0);
  SendMessageW(GetParent(com), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(com));
  EXPECT_EQ(main.CBox_com.Text(), "COM12");
  EXPECT_EQ(main.ChosenPort(), "\\\\.\\COM12");
  SendMessageW(com, CB_SETCURSEL, 2, 0);
  SendMessageW(GetParent(com), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(com));
  EXPECT_EQ(main.ChosenPort(), "COM3");
}

// Adapters come and go while the window is open: the rows after COM9 are
// read again on a device's arrival or removal (a port's, not a USB
// stick's) and when the list opens; the chosen row stays chosen while its
// device is there.
TEST_F(WindowTest, ANewPortRowAfterADeviceArrivesAndTheChosenRowStays) {
  std::vector<PortInfo> present = {{"COM12", "\\\\.\\COM12", "", "", "", "", ""}};
  int asked = 0;
  auto d = Started({}, [&] {
    ++asked;
    return present;
  });
  TMain_Form& main = d->Forms().Main();
  HWND w = d->WindowOf(main).Handle();
  HWND com = H(*d, main.CBox_com);
  auto rows = [com] {
    std::vector<std::wstring> r;
    const LRESULT n = SendMessageW(com, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      wchar_t text[64] = {};
      SendMessageW(com, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      r.push_back(text);
    }
    return r;
  };
  ASSERT_EQ(rows().size(), 10u);
  SendMessageW(com, CB_SETCURSEL, 9, 0);
  SendMessageW(GetParent(com), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(com));
  ASSERT_EQ(main.ChosenPort(), "\\\\.\\COM12");

  // What the system broadcasts for a port: its name after the header.
  struct {
    DEV_BROADCAST_PORT_W port;
    wchar_t rest[16];
  } arrival{};
  arrival.port.dbcp_size = sizeof arrival;
  arrival.port.dbcp_devicetype = DBT_DEVTYP_PORT;
  wcscpy(arrival.port.dbcp_name, L"COM10");
  present = {{"COM10", "\\\\.\\COM10", "", "", "", "", ""}, {"COM12", "\\\\.\\COM12", "", "", "", "", ""}};
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival)), TRUE);
  const std::vector<std::wstring> after = rows();
  ASSERT_EQ(after.size(), 11u);
  EXPECT_EQ(after[9], L"COM10");
  EXPECT_EQ(after[10], L"COM12");
  EXPECT_EQ(SendMessageW(com, CB_GETCURSEL, 0, 0), 10);
  EXPECT_EQ(TextOf(com), L"COM12");
  EXPECT_EQ(main.ChosenPort(), "\\\\.\\COM12");

  // A USB stick: not a port; the list is not read.
  DEV_BROADCAST_VOLUME stick{};
  stick.dbcv_size = sizeof stick;
  stick.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  const int before = asked;
  SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&stick));
  EXPECT_EQ(asked, before);

  // The chosen adapter pulled: its row goes and COM1 is chosen.
  present = {{"COM10", "\\\\.\\COM10", "", "", "", "", ""}};
  wcscpy(arrival.port.dbcp_name, L"COM12");
  SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival));
  EXPECT_EQ(rows().size(), 10u);
  EXPECT_EQ(SendMessageW(com, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(main.ChosenPort(), "COM1");

  // Opening the list reads it again.
  present = {};
  SendMessageW(com, CB_SHOWDROPDOWN, TRUE, 0);
  Pump(d->Loop(), 100);
  EXPECT_EQ(rows().size(), 9u);
  SendMessageW(com, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_TRUE(ShotOfClientArea(w, ShotPath("win32_window_ports_read_again.png")));
}

TEST_F(WindowTest, StartWithAnEmptyNameShowsTheSelectionBoxAndNoPortIsOpened) {
  auto d = Started();
  TMain_Form& main = d->Forms().Main();
  boxes_.Answer(IDOK);
  PostMessageW(H(*d, main.Bt_jikkou), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(d->Loop(), [&] { return boxes_.Seen().size() == 2; }));
  Pump(d->Loop(), 200);
  const Box box = boxes_.Seen()[1];
  EXPECT_EQ(box.caption, L"選択確認");
  EXPECT_EQ(box.text, L"ファイル名を選択して下さい。");
  EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_TRUE(box.has_icon);
  EXPECT_EQ(opens_, 0);
  EXPECT_TRUE(IsWindowEnabled(H(*d, main)));
}

TEST_F(WindowTest, VersionDialogIsModalWithTheFocusOnNo) {
  auto d = Started();
  TVerCheckDlg& ver = d->Forms().VerCheck();
  HWND main = d->WindowOf(d->Forms().Main()).Handle();
  HWND w = d->WindowOf(ver).Handle();
  ver.Lb_ver.SetCaption("1.05");
  ver.Lb_upver.SetCaption("2.10");
  struct Case {
    WPARAM key;  // 0: click はい
    ModalResult result;
  };
  for (const Case& c : {Case{VK_RETURN, ModalResult::Cancel}, Case{VK_ESCAPE, ModalResult::Cancel},
                        Case{0, ModalResult::Ok}}) {
    SCOPED_TRACE(static_cast<int>(c.key));
    bool main_blocked = false, focus_on_no = false, shot = false;
    TTimer answer(d->Loop(), 300, true);
    answer.SetOnTimer([&] {
      answer.SetEnabled(false);
      main_blocked = !IsWindowEnabled(main);
      focus_on_no = GetFocus() == H(*d, ver.CancelBtn);
      if (c.key == 0) {
        shot = ShotOfClientArea(w, ShotPath("win32_window_version.png"));
        PostMessageW(H(*d, ver.OKBtn), BM_CLICK, 0, 0);
      } else {
        PostMessageW(GetFocus(), WM_KEYDOWN, c.key, 0);
      }
    });
    EXPECT_EQ(ver.ShowModal(), c.result);
    EXPECT_TRUE(main_blocked);
    EXPECT_TRUE(focus_on_no);
    EXPECT_TRUE(c.key != 0 || shot);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_TRUE(IsWindowEnabled(main));
  }
}

// The text of a control as it shows it, and the font it draws it in.
std::wstring ShownText(const Control& c) {
  if (auto* l = dynamic_cast<const TLabel*>(&c)) return Utf8ToWide(l->Caption());
  if (auto* b = dynamic_cast<const TButton*>(&c)) return Utf8ToWide(b->Caption());
  if (auto* e = dynamic_cast<const TEdit*>(&c)) return Utf8ToWide(e->Text());
  if (auto* cb = dynamic_cast<const TComboBox*>(&c)) return Utf8ToWide(cb->Text());
  if (dynamic_cast<const TGauge*>(&c)) return L"100%";
  return {};
}

// Every control inside its box at the screen's dpi (the window tests run
// once more at 144 dpi, where the system draws its own parts, the frames,
// the drop-down arrows, the scroll bars, half as large again): each
// control within its parent's client area, each text within its control,
// the windows at their designed client sizes.
TEST_F(WindowTest, EveryControlInsideItsBoxAtTheScreensDpi) {
  auto d = Started("C:\\images\\RM620.V21");
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (const char* want = std::getenv("TAV_EXPECT_DPI"); want && *want) {
    ASSERT_EQ(dpi, std::atoi(want)) << "the prefix is not at the dpi the run asked for";
  }
  const int edge = GetSystemMetrics(SM_CXEDGE), arrow = GetSystemMetrics(SM_CXVSCROLL);
  d->Forms().VerCheck().Lb_ver.SetCaption("1.05");
  d->Forms().VerCheck().Lb_upver.SetCaption("2.10");
  d->Forms().Main().CBox_com.SetItemIndex(8);
  for (TForm* form : std::initializer_list<TForm*>{&d->Forms().Main(), &d->Forms().VerCheck(), &d->Forms().Status()}) {
    HWND w = d->WindowOf(*form).Handle();
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, form->ClientWidth) << form->Name();
    EXPECT_EQ(client.bottom, form->ClientHeight) << form->Name();
    for (Control* c : form->AllControls()) {
      SCOPED_TRACE(form->Name() + "." + c->Name() + " at " + std::to_string(dpi) + " dpi");
      HWND h = H(*d, *c);
      ASSERT_NE(h, nullptr);
      RECT parent{};
      GetClientRect(GetParent(h), &parent);
      const RECT r = PlaceOf(h);
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LE(r.right, parent.right) << "wider than its parent";
      EXPECT_LE(r.bottom, parent.bottom) << "below its parent";
      const std::wstring text = ShownText(*c);
      if (text.empty()) continue;
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
      if (dynamic_cast<TGauge*>(c)) font = d->Ui().Fonts().For(*c, *form);
      ASSERT_NE(font, nullptr);
      RECT box{};
      GetClientRect(h, &box);
      // A fixed-size label draws in a face narrowed to fit its box.
      auto* label = dynamic_cast<TLabel*>(c);
      if (label && !label->AutoSize) font = d->Ui().Fonts().Narrowed(font, text, box.right, box.bottom);
      const SIZE need = TextExtent(font, text);
      int room = box.right;
      if (dynamic_cast<TButton*>(c)) room -= 4 * edge;       // the button's frame and its focus mark
      if (dynamic_cast<TComboBox*>(c)) room -= arrow + 2 * edge;  // the drop-down arrow and the field's frame
      if (dynamic_cast<TEdit*>(c)) room -= 2 * edge;
      EXPECT_LE(need.cx, room) << Utf8(text) << " needs " << need.cx;
      EXPECT_LE(need.cy, box.bottom) << Utf8(text) << " needs " << need.cy;
    }
  }
  TStatusDlg& status = d->Forms().Status();
  status.SetProgress(100);
  status.Show();
  Pump(d->Loop(), 100);
  const std::string tag = "_" + std::to_string(dpi) + "dpi.png";
  EXPECT_TRUE(ShotOfClientArea(d->WindowOf(status).Handle(), ShotPath("win32_window_status" + tag)));
  status.HideDialog();
  Pump(d->Loop(), 100);
  EXPECT_TRUE(ShotOfClientArea(d->WindowOf(d->Forms().Main()).Handle(), ShotPath("win32_window_main" + tag)));
}

TEST_F(WindowTest, Screenshots) {
  auto d = Started("C:\\images\\RM620.V21");
  EXPECT_TRUE(ShotOfClientArea(d->WindowOf(d->Forms().Main()).Handle(), ShotPath("win32_window_main.png")));
}

}  // namespace
