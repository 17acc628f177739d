// The window's side of the ports and the records: the port box's rows after
// COM1..COM9 and the device each opens; the record every run through the
// windows writes, silently; and the failure box's line on where the backup
// is. Whole runs on virtual time against the in-process TA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "forms/application.h"
#include "image/settings_file.h"
#include "os/port_list.h"
#include "os/port_lock.h"
#include "procedure/texts.h"
#include "record/trace_device.h"
#include "shell/status.h"
#include "shell/main_form.h"
#include "shell/program.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/no_place_locks.h"
#include "support/test_ui.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The windows on virtual time with the port's bytes traced into the
// view, as the desktop programs wire them.
struct WindowRig {
  fs::path dir = fs::temp_directory_path() / ("tav_window_record_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  VirtualLoop loop;
  SimSerialDevice device{loop};
  std::unique_ptr<FormSet> windows;
  TracingDevice tracer{device, [this] { return loop.Now(); }, {},
                       [this](const std::string& line) {
                         if (windows) windows->View().Trace(line);
                       }};
  InProcessPortLocks locks;
  TComPort port{tracer, &locks};
  TestUi ui{loop};
  Application app{loop, ui};
  std::unique_ptr<sim::InProcessTa> ta;
  std::string image;

  explicit WindowRig(const sim::TaConfig& cfg = {}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = (dir / "RM620.bin").string();
    sim::WriteImage(image, sim::ImageSpec{});
    ta = std::make_unique<sim::InProcessTa>(loop, device, cfg);
    windows = std::make_unique<FormSet>(app, port, image);
    windows->KeepSettingsBackups({}, (dir / "backups").string());
    windows->KeepRunRecords((dir / "backups" / "logs").string(), "ta-verup 3.01");
    ui.boxes.clear();  // the start-up question
  }
  ~WindowRig() {
    windows.reset();
    fs::remove_all(dir);
  }
  TMain_Form& main() { return windows->Main(); }

  // Start pressed; the loop runs until the run has ended.
  void RunOnce() {
    main().Show();
    loop.Post([this] { main().Bt_jikkou.Click(); });
    loop.RunFor(Ms(1));
    ASSERT_TRUE(loop.RunUntil(
        [this] { return main().Run.Comm_phase == Phase::Idle && main().Enabled() && !main().Run.Task_flag; },
        Ms(180000)));
  }
  std::string Record() {
    const std::vector<fs::path> files = FilesIn(dir / "backups" / "logs");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : ReadAll(files.back());
  }
  std::string Backup() {
    for (const fs::path& p : FilesIn(dir / "backups"))
      if (fs::is_regular_file(p)) return p.string();
    return {};
  }
};

void ExpectInOrder(const std::string& text, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& e : expected) {
    const std::size_t found = text.find(e, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << e << "\n" << text;
    at = found + 1;
  }
}

// The last box: an error box, `text` and then where the backup is.
void ExpectErrorBoxWithBackupNote(WindowRig& r, const std::string& text) {
  const std::string backup = r.Backup();
  ASSERT_FALSE(backup.empty());
  ASSERT_FALSE(r.ui.boxes.empty());
  const ShownBox& box = r.ui.boxes.back();
  EXPECT_EQ(box.caption, "エラー");
  EXPECT_EQ(box.text, text + "\n\n" + SettingsBackupNote(backup));
}

#ifdef _WIN32
// The system's names: COM3 is among COM1..COM9, COM12 and COM23 are not.
const std::vector<PortInfo> kPresent = {{"COM3", "\\\\.\\COM3", "", "", "", "", ""},
                                        {"COM12", "\\\\.\\COM12", "", "USB Serial Port (COM12)", "", "", ""},
                                        {"COM23", "\\\\.\\COM23", "", "", "", "", ""}};
const char* const kRow9 = "COM12";
const char* const kRow9Device = "\\\\.\\COM12";
#else
// /dev/ttyS2 is what COM3 opens (no TA_VERUP_COM3 in the tests); the
// adapters are not among COM1..COM9.
const std::vector<PortInfo> kPresent = {{"/dev/ttyACM0", "/dev/ttyACM0", "", "ISDN TA", "", "", ""},
                                        {"/dev/ttyS2", "/dev/ttyS2", "", "UART 16550A", "", "", ""},
                                        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-x", "", "", "", ""}};
const char* const kRow9 = "/dev/ttyACM0";
const char* const kRow9Device = "/dev/ttyACM0";
#endif

TEST(WindowPortRows, Com1To9FirstThenEveryOtherPortAndEachRowOpensItsDevice) {
#ifndef _WIN32
  if (std::getenv("TA_VERUP_COM3") != nullptr) GTEST_SKIP() << "TA_VERUP_COM3 maps COM3 elsewhere";
#endif
  WindowRig r;
  r.main().SetPortRows(kPresent);
  const std::vector<std::string>& rows = r.main().CBox_com.Items;
  ASSERT_EQ(rows.size(), 11u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)], "COM" + std::to_string(i + 1));
  EXPECT_EQ(rows[9], kRow9);
  EXPECT_EQ(rows[10], kPresent[2].name);
  // The first nine open as they always did; the others open their device.
  r.main().CBox_com.SetItemIndex(2);
  EXPECT_EQ(r.main().ChosenPort(), "COM3");
  r.main().CBox_com.SetItemIndex(9);
  EXPECT_EQ(r.main().ChosenPort(), kRow9Device);
  r.main().CBox_com.SetItemIndex(10);
  EXPECT_EQ(r.main().ChosenPort(), kPresent[2].device);

  // A whole run on that row: the record names the device it opened.
  r.main().CBox_com.SetItemIndex(9);
  r.RunOnce();
  ExpectInOrder(r.Record(), {"ta-verup 3.01\n", std::string("\nポート: ") + kRow9Device + "、115200 bit/s\n",
                             std::string(" ms open ") + kRow9Device + " 115200\n", "\n結果: updated\n"});
}

#ifndef _WIN32
// A row shows the port's stable name where the system gives one, and opens
// it: it still leads to the adapter when its node has changed since.
TEST(WindowPortRows, ARowWithAStableNameShowsAndOpensIt) {
  WindowRig r;
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
  r.main().SetPortRows({{by_id, "/dev/ttyUSB7", by_id, "FTDI", "0403", "6001", "A1"}});
  ASSERT_EQ(r.main().CBox_com.Items.size(), 10u);
  EXPECT_EQ(r.main().CBox_com.Items[9], by_id);
  r.main().CBox_com.SetItemIndex(9);
  EXPECT_EQ(r.main().ChosenPort(), by_id);
}
#endif

TEST(WindowPortRows, NoneAddedWhenTheSystemHasNoOtherPort) {
  WindowRig r;
  r.main().SetPortRows({});
  EXPECT_EQ(r.main().CBox_com.Items.size(), 9u);
  r.main().SetPortRows({kPresent[1]});
  EXPECT_EQ(r.main().CBox_com.Items.size(), 9u + (kPresent[1].name == "COM12" ? 1u : 0u));
}

// Adapters come and go while the window is open: the rows after COM9 are
// read again when the box drops down; the chosen one stays chosen while its
// device is there (wherever its row now is), else COM1 is; while a run is
// under way nothing changes.
TEST(WindowPortRows, ReadAgainWhenTheBoxDropsDownKeepingTheChosenRow) {
#ifndef _WIN32
  if (std::getenv("TA_VERUP_COM3") != nullptr) GTEST_SKIP() << "TA_VERUP_COM3 maps COM3 elsewhere";
#endif
  WindowRig r;
  TMain_Form& main = r.main();
  // Two ports beyond COM1..COM9 on either system, in their order.
  const PortInfo& first = *std::find_if(kPresent.begin(), kPresent.end(), [](const PortInfo& p) { return p.name == kRow9; });
  const PortInfo& last = kPresent[2];
  std::vector<PortInfo> present = {last};
  int asked = 0;
  main.PortLister = [&] {
    ++asked;
    return present;
  };
  main.ReadPortRows();
  ASSERT_EQ(main.CBox_com.Items.size(), 10u);
  main.CBox_com.SetItemIndex(9);
  EXPECT_EQ(main.ChosenPort(), last.device);

  // One plugged in that sorts before it: the chosen device moves a row down.
  present = {first, last};
  main.CBox_com.DropDown();
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(main.CBox_com.Items.size(), 11u);
  EXPECT_EQ(main.CBox_com.Items[9], kRow9);
  EXPECT_EQ(main.CBox_com.ItemIndex(), 10);
  EXPECT_EQ(main.ChosenPort(), last.device);

  // A run under way (the window disabled): the box is left as it is.
  present = {};
  main.SetEnabled(false);
  main.CBox_com.DropDown();
  main.ReadPortRows();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(main.CBox_com.Items.size(), 11u);
  main.SetEnabled(true);

  // The chosen adapter pulled: its row goes, COM1 is chosen.
  present = {first};
  main.CBox_com.DropDown();
  ASSERT_EQ(main.CBox_com.Items.size(), 10u);
  EXPECT_EQ(main.CBox_com.ItemIndex(), 0);
  EXPECT_EQ(main.ChosenPort(), "COM1");
  // A chosen row among COM1..COM9 stays whatever comes or goes.
  main.CBox_com.SetItemIndex(4);
  present = {};
  main.CBox_com.DropDown();
  EXPECT_EQ(main.CBox_com.Items.size(), 9u);
  EXPECT_EQ(main.ChosenPort(), "COM5");
}

// The PC goes to sleep in the middle of the transfer (the lid closed: no
// program may refuse it): the run ends as an abort does, the port closed
// before the sleep, and the box and the record say why, with the backup
// to play the settings back from, and that the TA is left erased.
TEST(WindowRunRecord, ASleepEndsTheRunWithABoxThatSaysSo) {
  WindowRig r;
  r.main().Show();
  r.loop.Post([&r] { r.main().Bt_jikkou.Click(); });
  ASSERT_TRUE(r.loop.RunUntil([&r] { return r.main().Run.Comm_phase == Phase::Transfer; }, Ms(120000)));
  r.loop.Post([&r] {
    r.windows->Status().HideDialog();
    r.windows->Run().EndForSleep();
  });
  ASSERT_TRUE(r.loop.RunUntil([&r] { return r.main().Run.Comm_phase == Phase::Idle && r.main().Enabled(); }, Ms(5000)));
  EXPECT_FALSE(r.device.IsOpen());
  ASSERT_EQ(r.ui.boxes.size(), 1u);
  EXPECT_EQ(r.ui.boxes[0].caption, "エラー");
  // Mid-transfer the TA is erased: the box says so, as an abort's does.
  EXPECT_EQ(r.ui.boxes[0].text.rfind(texts::kSleepEndedErased, 0), 0u) << r.ui.boxes[0].text;
  EXPECT_NE(r.ui.boxes[0].text.find(r.Backup()), std::string::npos) << r.ui.boxes[0].text;
  ExpectInOrder(r.Record(), {"状態: [バージョンアップ中] ファームウェアファイルを転送中です。\n",
                             std::string("エラー表示: [エラー]\n  ") + texts::kSleepEnded, "\n結果: aborted\n"});
  EXPECT_FALSE(r.windows->Status().Visible());
}

TEST(WindowRunRecord, AWholeUpdateIsRecordedAndTheWindowsShowNothingNew) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  WindowRig r(cfg);
  r.RunOnce();
  // The final message as it always was: no note added to a success.
  ASSERT_FALSE(r.ui.boxes.empty());
  EXPECT_EQ(r.ui.boxes.back().text.find("設定値のバックアップ"), std::string::npos) << r.ui.boxes.back().text;
  ExpectInOrder(r.Record(), {
                                "ta-verup 3.01\n",
                                "\n動作: バージョンアップ\n",
                                "\nポート: COM1、115200 bit/s\n",
                                "\nファイル: RM620.bin\n",
                                "\nファイルのヘッダ: バージョン 1.01、製品ID RM620",
                                " ms > \"ATE0Q0V1\\\\Q3\\r\"\n",
                                " ms < \"\\r\\nOK\\r\\n\"\n",
                                "\nTA: 製品コード 620、製品ID RM620、ファームウェア領域 1、バージョン 1.00\n",
                                "\n[バージョンの確認]\n  現在のバージョン: 1.00\n  新しいバージョン: 1.01\n",
                                "\n答え: はい\n",
                                "\n設定値を保存しました: " + r.Backup() + "\n",
                                "\n状態: [バージョンアップ中] ファームウェアファイルを転送中です。\n",
                                "\n進行: 100 %\n",
                                "\n表示: [完了]\n  本機のバージョンアップが完了しました。",
                                "\n結果: updated\n",
                            });
}

TEST(WindowRunRecord, AFailureAfterTheEraseAddsWhereTheBackupIsAfterTheBoxsOwnText) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.Fail(sim::Step::Verdict, sim::Fault::Error());
  WindowRig r(cfg);
  r.RunOnce();
  const std::string backup = r.Backup();
  ExpectErrorBoxWithBackupNote(r, "バージョンアップに失敗しました。");
  ExpectInOrder(r.Record(), {" ms < \"\\r\\nLOADERR", "\nエラー表示: [エラー]\n  バージョンアップに失敗しました。\n",
                             "  設定値のバックアップ: " + backup + "\n", "\n結果: failed\n"});
}

TEST(WindowRunRecord, AFailureBeforeTheCaptureKeepsTheBoxAsItWas) {
  sim::TaConfig cfg;
  cfg.Fail(sim::Step::Identify, sim::Fault::Silence().Always());
  WindowRig r(cfg);
  r.RunOnce();
  ASSERT_FALSE(r.ui.boxes.empty());
  EXPECT_EQ(r.ui.boxes.back().text.find("設定値のバックアップ"), std::string::npos);
  EXPECT_NE(r.Record().find("\n結果: failed\n"), std::string::npos);
}

// An abort once the TA has begun to erase: the box says the TA is erased
// and what to do, then where its settings are, as any failure after the
// capture does.
TEST(WindowRunRecord, AnAbortAfterTheEraseBeganSaysSoAndWhereTheBackupIs) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.erase_time = Ms(4000);
  WindowRig r(cfg);
  r.ta->SetOnCommand([&r](const sim::HostCommand& c) {
    if (c.step != sim::Step::Erase) return;
    r.loop.ScheduleAfter(Ms(1000), [&r] {
      r.loop.Post([&r] {
        r.windows->Status().CancelBtn.Click();
        r.windows->Status().Bt_yes.Click();
      });
    });
  });
  r.RunOnce();
  ExpectErrorBoxWithBackupNote(r, texts::kAbortedErased);
  EXPECT_NE(r.Record().find("\n結果: aborted\n"), std::string::npos);
}

// No hold to be had for the port: the run is refused, and the box names why
// (the window has no other place to say it).
TEST(WindowRunRecord, APortThatCannotBeHeldIsRefusedWithTheReasonInTheBox) {
  NoPlaceLocks no_place;
  VirtualLoop loop;
  SimSerialDevice device{loop};
  sim::InProcessTa ta(loop, device);
  TComPort port{device, &no_place};
  TestUi ui{loop};
  Application app{loop, ui};
  const fs::path image = fs::temp_directory_path() / ("tav_nohold_" + std::to_string(::getpid()) + ".bin");
  sim::WriteImage(image.string(), sim::ImageSpec{});
  FormSet windows(app, port, image.string());
  ui.boxes.clear();
  windows.Main().Show();
  loop.Post([&] { windows.Main().Bt_jikkou.Click(); });
  loop.RunFor(Ms(100));
  fs::remove(image);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "エラー");
  EXPECT_EQ(ui.boxes[0].text, std::string(texts::kPortUnusable) +
                                  "\n\nポートを確保できません\nCOM1: " + kNoPlaceReason);
  EXPECT_TRUE(ta.Commands().empty());
  EXPECT_EQ(device.OpenCount(), 0);
  EXPECT_TRUE(windows.Main().Enabled());
}

}  // namespace
}  // namespace tav::test
