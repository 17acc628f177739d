// ta-verup.exe driven from outside as a user would: its start-up question,
// its main window, a second start, and a whole update through the window
// against the simulated TA on a COM port that the Wine prefix maps to a
// pseudo-terminal. Inputs come from the environment (tests/win32/wine_tests.sh):
//   TAV_VERUP_EXE        the program
//   TAV_SCREENSHOT_DIR   where the screenshots go
//   TAV_IMAGE            an image for the TA (whole update only)
//   TAV_PAYLOAD          where the simulator writes what it received
//   TAV_PORT             the COM port the simulator is on ("COM9")
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "os/win32/win32_text.h"
#include "win32_test_support.h"

using namespace tav;
using namespace tav::win32_test;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Shot(const std::string& name) {
  const std::string dir = Env("TAV_SCREENSHOT_DIR");
  if (dir.empty()) return {};
  CreateDirectoryW(Utf8ToWide(dir).c_str(), nullptr);
  return dir + "\\" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(Utf8ToWide(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One started copy of the program; ended at the end of the test if it is
// still running.
class Program {
 public:
  explicit Program(const std::string& args = {}) {
    std::wstring cmd = L"\"" + Utf8ToWide(Env("TAV_VERUP_EXE")) + L"\"";
    if (!args.empty()) cmd += L" \"" + Utf8ToWide(args) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != 0;
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool Started() const { return started_; }
  DWORD Pid() const { return pi_.dwProcessId; }
  bool Ended(int limit_ms) { return WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit_ms)) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  HWND Window(const wchar_t* cls) const {
    auto found = FindTopLevel(cls, pi_.dwProcessId);
    return found.empty() ? nullptr : found.front();
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

const wchar_t kStartQuestion[] =
    L"バージョンアップを開始しますと本機TAに接続されている機器は\r\n使用できなくなります。\r\n\r\n"
    L"接続されている機器の使用状況を確認の上バージョンアップを\r\n開始して下さい。\r\n\r\n"
    L"バージョンアップを開始しますか？";

// Answers the start-up question with OK and waits for the main window.
HWND PastStartUpQuestion(Program& p, Box* seen = nullptr) {
  Box box;
  if (!WaitFor([&] { return FindBox(p.Pid(), box); })) return nullptr;
  if (seen) *seen = box;
  PressBoxButton(box, IDOK);
  HWND main = nullptr;
  WaitFor([&] { return (main = p.Window(L"TMain_Form")) != nullptr; });
  return main;
}

// The share of navy pixels along the middle row of the gauge's inside.
double GaugeFill(HWND status) {
  POINT tl{44 + 1, 58 + 2};  // above the percentage text
  ClientToScreen(status, &tl);
  const auto px = CaptureScreen(RECT{tl.x, tl.y, tl.x + 278, tl.y + 1});
  int navy = 0;
  for (auto p : px)
    if (p == 0x000080) ++navy;
  return px.empty() ? 0 : static_cast<double>(navy) / static_cast<double>(px.size());
}

}  // namespace

TEST(ProgramTest, WindowStartsAndASecondStartBringsItToTheFront) {
  Program first;
  ASSERT_TRUE(first.Started());
  Box question;
  HWND main = PastStartUpQuestion(first, &question);
  EXPECT_EQ(question.caption, L"ご確認下さい");
  EXPECT_EQ(question.text, kStartQuestion);
  // The buttons as the Japanese system names them.
  EXPECT_EQ(question.buttons, (std::vector<std::wstring>{L"OK", L"キャンセル"}));
  EXPECT_TRUE(question.has_icon);
  ASSERT_NE(main, nullptr) << "no main window after the start-up question";

  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 418);
  EXPECT_EQ(client.bottom, 457);
  EXPECT_EQ(TextOf(main), L"バージョンアップユーティリティ");
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  // A close request does nothing (the Close command's state is looked at
  // in-process: Wine does not hand out another process's system menu).
  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_FALSE(first.Ended(1000));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(ShotOfClientArea(main, Shot("win32_main.png")));

  // Something else comes to the front; a second start brings the first
  // copy's window back and ends without a window of its own.
  HWND other = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == other; }, 5000));
  SetWindowPos(other, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  {
    Program second;
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(second.Ended(30000));
    EXPECT_EQ(second.ExitCode(), 0u);
    EXPECT_EQ(second.Window(L"TMain_Form"), nullptr);
  }
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == main; }, 10000));
  EXPECT_EQ(FindTopLevel(L"TMain_Form").size(), 1u);
  DestroyWindow(other);

  // 終了 ends the program.
  HWND end = FindChild(main, L"Button", L"終了");
  ASSERT_NE(end, nullptr);
  PostMessageW(end, BM_CLICK, 0, 0);
  ASSERT_TRUE(first.Ended(30000));
  EXPECT_EQ(first.ExitCode(), 0u);
}

// The forms keep their designed pixels: Windows scales the whole window on
// a screen of more than 96 dpi, and draws its text and lines sharp at the
// screen's resolution (GDI scaling): the manifest says both, and says the
// processor the program is built for.
TEST(ProgramTest, ManifestDeclaresItDpiUnawareWithGdiScaling) {
  HMODULE exe = LoadLibraryExW(Utf8ToWide(Env("TAV_VERUP_EXE")).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(exe, res)));
  const std::string manifest(data, SizeofResource(exe, res));
  FreeLibrary(exe);
  EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">false</dpiAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find(">unaware</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find("<gdiScaling xmlns=\"http://schemas.microsoft.com/SMI/2017/WindowsSettings\">true</gdiScaling>"),
            std::string::npos);
#ifdef _WIN64
  EXPECT_NE(manifest.find("processorArchitecture=\"amd64\""), std::string::npos);
#else
  EXPECT_NE(manifest.find("processorArchitecture=\"x86\""), std::string::npos);
#endif
}

TEST(ProgramTest, CancelAtTheStartUpQuestionEndsTheProgramAndASecondStartMeanwhileEnds) {
  Program p;
  ASSERT_TRUE(p.Started());
  Box box;
  ASSERT_TRUE(WaitFor([&] { return FindBox(p.Pid(), box); }));
  // A second start while the first still asks: it has no window to raise
  // yet, and ends all the same.
  {
    Program second;
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(second.Ended(30000));
    EXPECT_EQ(second.ExitCode(), 0u);
    Box none;
    EXPECT_FALSE(FindBox(second.Pid(), none));
  }
  EXPECT_TRUE(IsWindowVisible(box.hwnd));
  PressBoxButton(box, IDCANCEL);
  ASSERT_TRUE(p.Ended(30000));
  EXPECT_EQ(p.ExitCode(), 0u);
}

TEST(ProgramTest, WholeUpdateThroughTheWindow) {
  const std::string image = Env("TAV_IMAGE"), port = Env("TAV_PORT");
  if (image.empty() || port.empty()) GTEST_SKIP() << "no simulated TA (TAV_IMAGE, TAV_PORT)";
  Program p(image);
  ASSERT_TRUE(p.Started());
  HWND main = PastStartUpQuestion(p);
  ASSERT_NE(main, nullptr);
  // The file-name part of the argument in the box.
  const std::wstring name = Utf8ToWide(image.substr(image.find_last_of("\\/:") + 1));
  EXPECT_NE(FindChild(main, L"Edit", name), nullptr);

  // The simulator's port, chosen as a user does.
  HWND com = FindChild(main, L"ComboBox", L"COM1");
  ASSERT_NE(com, nullptr);
  const int index = std::atoi(port.c_str() + 3) - 1;
  SendMessageW(com, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(GetParent(com), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(com), CBN_SELCHANGE), reinterpret_cast<LPARAM>(com));
  ASSERT_EQ(TextOf(com), Utf8ToWide(port));

  // 実行, then はい in the version dialog; nothing else but the boxes.
  HWND start = FindChild(main, L"Button", L"実行");
  ASSERT_NE(start, nullptr);
  PostMessageW(start, BM_CLICK, 0, 0);

  bool confirmed = false, transfer_shot = false, status_shot = false;
  std::wstring focus_in_version_dialog, current_version, new_version;
  std::set<std::wstring> lines, captions;
  double max_fill = 0;
  std::vector<Box> boxes;
  const bool ended = WaitFor(
      [&] {
        Box box;
        if (FindBox(p.Pid(), box)) {
          if (boxes.empty() || boxes.back().hwnd != box.hwnd) {
            boxes.push_back(box);
            if (box.caption == L"完了") ShotOfClientArea(box.hwnd, Shot("win32_e2e_complete.png"));
          }
          PressBoxButton(box, IDOK);
        }
        HWND ver = p.Window(L"TVerCheckDlg");
        if (ver && !confirmed) {
          Sleep(300);  // let it take its focus and paint
          GUITHREADINFO gti{};
          gti.cbSize = sizeof gti;
          GetGUIThreadInfo(GetWindowThreadProcessId(ver, nullptr), &gti);
          focus_in_version_dialog = gti.hwndFocus ? TextOf(gti.hwndFocus) : L"";
          // The two version labels stand in the white panels.
          HWND panel_left = ChildAt(ver, 48 + 50, 64 + 18), panel_right = ChildAt(ver, 272 + 50, 64 + 18);
          if (panel_left) current_version = TextOf(GetWindow(panel_left, GW_CHILD));
          if (panel_right) new_version = TextOf(GetWindow(panel_right, GW_CHILD));
          ShotOfClientArea(ver, Shot("win32_e2e_version_dialog.png"));
          PostMessageW(FindChild(ver, L"Button", L"はい"), BM_CLICK, 0, 0);
          confirmed = true;
        }
        HWND status = p.Window(L"TStatusDlg");
        if (status) {
          captions.insert(TextOf(status));
          for (HWND c = GetWindow(status, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (_wcsicmp(ClassOf(c).c_str(), L"Static") == 0 && IsWindowVisible(c)) lines.insert(TextOf(c));
          const double fill = GaugeFill(status);
          max_fill = std::max(max_fill, fill);
          if (!status_shot && TextOf(status) == L"再起動中") status_shot = ShotOfClientArea(status, Shot("win32_e2e_status_restart.png"));
          HWND line = ChildAt(status, 100, 30);
          if (!transfer_shot && fill >= 0.3 && fill <= 0.8 && line &&
              TextOf(line) == L"ファームウェアファイルを転送中です。")
            transfer_shot = ShotOfClientArea(status, Shot("win32_e2e_status_transfer.png"));
        }
        return p.Ended(0);
      },
      240000);
  ASSERT_TRUE(ended) << "the update did not end; boxes seen: " << boxes.size();
  EXPECT_EQ(p.ExitCode(), 0u);
  for (const Box& b : boxes) std::printf("box: %s / %s\n", Utf8(b.caption).c_str(), Utf8(b.text).c_str());
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.size(), 1u) << "only the final message";
  EXPECT_EQ(boxes.back().caption, L"完了");
  EXPECT_EQ(boxes.back().text.rfind(L"本機のバージョンアップが完了しました。", 0), 0u) << Utf8(boxes.back().text);
  EXPECT_EQ(boxes.back().buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(focus_in_version_dialog, L"いいえ");
  EXPECT_EQ(current_version, L"1.05");
  EXPECT_EQ(new_version, L"2.10");
  EXPECT_TRUE(lines.count(L"機器のプログラムを消去中です。"));
  EXPECT_TRUE(lines.count(L"ファームウェアファイルを転送中です。"));
  EXPECT_TRUE(captions.count(L"バージョンアップ中"));
  EXPECT_TRUE(transfer_shot);
  EXPECT_GT(max_fill, 0.95) << "the gauge reached 100 %";

  // The TA got the image's payload byte for byte.
  const std::string sent = ReadAll(image), got = ReadAll(Env("TAV_PAYLOAD"));
  ASSERT_GT(sent.size(), 24u);
  EXPECT_EQ(got, sent.substr(24));
}
