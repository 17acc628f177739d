// Every run's record: written as the run goes, in a folder of its own
// beside the backups, with the program, the image, the port, every byte
// and every text; and the failure box's word on where the backup is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/cli_main.h"
#include "app/cli/reporter.h"
#include "record/run_record.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"
#include "support/test_folder.h"

namespace tav::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder of the test's own: the image, the backups, the files.
struct Folder : test::TestFolder {
  Folder() : TestFolder("tav_record_") {}
};

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// `expected` found in `text` one after another.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& e : expected) {
    const std::size_t found = text.find(e, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << e << "\n" << text;
    at = found + 1;
  }
}

struct ProgramRun {
  const Folder& folder;
  VirtualLoop loop;
  SimSerialDevice device{loop};
  std::unique_ptr<sim::InProcessTa> ta;
  ScriptedReader reader;
  std::ostringstream out, err;
  std::string image;
  InProcessPortLocks locks;

  ProgramRun(const Folder& f, const sim::TaConfig& cfg) : folder(f) {
    image = folder / "RM620.bin";
    sim::ImageSpec made;
    made.version = "1.05";
    sim::WriteImage(image, made);
    ta = std::make_unique<sim::InProcessTa>(loop, device, cfg);
  }
  int Run(std::vector<std::string> args, const std::string& records) {
    Options o = ParseArgs(args);
    EXPECT_NE(o.action, Options::Action::UsageError) << o.error;
    o.backup_folder = folder / "backups";
    o.record_folder = records;
    SystemSide system{loop, device, reader, false, false,
                      [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &locks};
    return RunOn(o, out, err, system);
  }
  std::string Record() const {
    const std::vector<fs::path> files = FilesIn(folder / "logs");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : ReadAll(files[0]);
  }
};

sim::TaConfig OneArea() {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  return cfg;
}

TEST(CliRunRecord, AWholeUpdateWithItsProgramImagePortBytesTextsAnswersAndResult) {
  Folder f;
  ProgramRun r(f, OneArea());
  ASSERT_EQ(r.Run({"--yes", "--port", "COM5", r.image}, f / "logs"), kExitSuccess) << r.err.str();
  const std::vector<fs::path> files = FilesIn(f / "logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("run-", 0), 0u);
  EXPECT_NE(files[0].filename().string().find("-COM5.log"), std::string::npos) << files[0];
  const std::string record = ReadAll(files[0]);
  ExpectInOrder(record, {
                            "ta-verup-cli 3.01\n",
                            "\nポート: COM5、115200 bit/s\n",
                            "\nファイル: " + r.image + "\n",
                            "\n質問: [ご確認下さい]\n  答え: OK (--yes)\n",
                            "\nファイルのヘッダ: バージョン 1.05、製品ID RM620",
                            " ms open COM5 115200\n",
                            " ms > \"ATE0Q0V1\\\\Q3\\r\"\n",
                            " ms < \"\\r\\nOK\\r\\n\"\n",
                            " ms > \"ATI3\\\\I1\\r\"\n",
                            "\nTA: 製品コード 620、製品ID RM620、ファームウェア領域 1、バージョン 1.00\n",
                            "\n  答え: はい (--yes)\n",
                            "\n設定値を保存しました: ",
                            " ms > \"\\rAT&Vlup\\r\"\n",
                            "\n状態: [バージョンアップ中] ファームウェアファイルを転送中です。",
                            "\n進行: 100 %",
                            "\n表示: [完了]\n  本機のバージョンアップが完了しました。",
                            "\n結果: updated (終了ステータス 0)\n",
                        });
  // What the terminal printed is what it printed before records were kept.
  EXPECT_EQ(r.out.str().find("記録"), std::string::npos);
  EXPECT_EQ(r.err.str(), "");
#ifndef _WIN32
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(f / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// The TA erased and refused the image: its settings are gone with the old
// firmware. The box says what it always said, then where the backup is.
TEST(CliRunRecord, AFailureAfterTheEraseTellsWhereTheBackupIsInTheBoxAndTheRecord) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::Verdict, sim::Fault::Error());
  ProgramRun r(f, cfg);
  EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}, f / "logs"), kExitFailure);
  const std::vector<fs::path> backups = FilesIn(f / "backups");
  ASSERT_EQ(backups.size(), 1u);
  const std::string note = BackupNote(backups[0].string());
  const std::string err = r.err.str();
  ExpectInOrder(err, {"[エラー]\n", "\n" + note + "\n"});
  // The box's own text ends right before the note.
  const std::size_t box = err.find("[エラー]\n");
  const std::size_t at = err.find(note);
  EXPECT_EQ(err.find('[', box + 1), std::string::npos);
  EXPECT_LT(box, at);
  ExpectInOrder(r.Record(), {" ms < \"\\r\\nLOADERR", "\nエラー表示: [エラー]\n", note.substr(0, note.find('\n')),
                             "\n結果: failed (終了ステータス 1)\n"});
}

TEST(CliRunRecord, ABoxBeforeTheCaptureHasNoBackupNote) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::Identify, sim::Fault::Silence().Always());
  ProgramRun r(f, cfg);
  EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}, f / "logs"), kExitFailure);
  EXPECT_EQ(r.err.str().find("設定値のバックアップ"), std::string::npos) << r.err.str();
  EXPECT_NE(r.Record().find("\n結果: failed (終了ステータス 1)\n"), std::string::npos);
}

TEST(CliRunRecord, AFolderThatCannotBeWrittenIsWarnedOfAndTheRunGoesOn) {
  Folder f;
  ProgramRun r(f, OneArea());
  std::ofstream(f / "logs") << "a file where the folder should be";
  EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}, f / "logs"), kExitSuccess);
  EXPECT_EQ(r.err.str().find(std::string(kRecordNotKept) + (f / "logs") + "\n"), 0u) << r.err.str();
  EXPECT_EQ(r.ta->LoadComCount(), 1);
}

TEST(CliRunRecord, NoneWhereTheBackupsAreRedirectedAndNoRecordFolderIsGivenNorForACheck) {
  Folder f;
  ProgramRun r(f, OneArea());
  EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}, ""), kExitSuccess);
  EXPECT_TRUE(FilesIn(f / "logs").empty());
  ProgramRun check(f, OneArea());
  EXPECT_EQ(check.Run({"--check", "--yes", "--port", "COM5", check.image}, f / "logs"), kExitSuccess);
  EXPECT_FALSE(fs::exists(f / "logs"));
}

TEST(CliRunRecord, ARestoreOfTheSettingsIsRecordedToo) {
  Folder f;
  ProgramRun r(f, OneArea());
  std::ofstream(f / "saved.txt", std::ios::binary) << "ATS0=0S7=60\r\n\r\nOK\r\n";
  EXPECT_EQ(r.Run({"--restore-settings", f / "saved.txt", "--port", "COM5"}, f / "logs"), kExitSuccess) << r.err.str();
  ExpectInOrder(r.Record(), {"\n動作: --restore-settings\n", "\n設定値のファイル: " + (f / "saved.txt") + "\n",
                             " ms > \"ATS0=0S7=60\\r\"\n", "\n結果: settings_restored (終了ステータス 0)\n"});
}

// ---------------------------------------------------------------- the record file itself

TEST(RunRecordFile, NamesByTimeAndPort) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797439200123));
  struct Case {
    const char* port;
    const char* name;
  };
  const Case cases[] = {
      {"COM3", "run-20261216T164000.123Z-COM3.log"},
      {"/dev/ttyUSB0", "run-20261216T164000.123Z-ttyUSB0.log"},
      {"/dev/serial/by-id/usb-FTDI_FT232R A1+x", "run-20261216T164000.123Z-usb-FTDI_FT232R_A1_x.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunRecordName(c.port, when), c.name);
}

TEST(RunRecordFile, TraceLinesWaitForTheNextLineAndTextsContinueIndented) {
  Folder f;
  RunRecord record(f / "logs", "prog 1.0", "COM3");
  const std::string path = record.Path();
  EXPECT_NE(ReadAll(path).find("prog 1.0\n開始: "), std::string::npos);
  record.Trace("       5 ms > \"AT\\r\"");
  EXPECT_EQ(ReadAll(path).find("ms > "), std::string::npos);  // not yet written
  record.Line("表示: [エラー]\r\n一行目\r\n二行目");
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("       5 ms > \"AT\\r\"\n表示: [エラー]\n  一行目\n  二行目\n"), std::string::npos) << text;
}

TEST(RunRecordFile, TheNewestFiftyAreKeptAndNothingElseIsTouched) {
  Folder f;
  const fs::path logs = f.dir / "logs";
  fs::create_directories(logs);
  const auto base = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797439200000));
  for (int i = 0; i < 55; ++i) {
    const fs::path made = logs / RunRecordName("COM3", base + std::chrono::minutes(i));
    std::ofstream(made) << i;
    // As a run made it: the user's alone.
    fs::permissions(made, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  std::ofstream(logs / "notes.txt") << "the user's own";
  RunRecord record(logs.string(), "prog", "COM3", base + std::chrono::hours(2));
  std::vector<std::string> names;
  for (const fs::path& p : FilesIn(logs)) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return (a.rfind("run-", 0) == 0) != (b.rfind("run-", 0) == 0) ? a.rfind("run-", 0) == 0 : a < b;
  });
  ASSERT_EQ(names.size(), 51u);  // 50 records and the user's file
  EXPECT_EQ(names.front(), RunRecordName("COM3", base + std::chrono::minutes(6)));  // the oldest kept
  EXPECT_EQ(names.back(), "notes.txt");
  EXPECT_NE(std::find(names.begin(), names.end(), fs::path(record.Path()).filename().string()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
  // Two records of the same port in the same millisecond: both kept.
  RunRecord again(logs.string(), "prog", "COM3", base + std::chrono::hours(2));
  EXPECT_NE(again.Path(), record.Path());
}

}  // namespace
}  // namespace tav::cli
