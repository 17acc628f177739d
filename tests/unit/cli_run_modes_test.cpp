// The terminal's ways to run beyond the update itself, whole against the
// simulated TA on virtual time through the same entry as the program:
// --json, --check, the settings' backup and --settings-out,
// --restore-settings, and the block count --info announces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "app/cli/image_info.h"
#include "app/cli/json_reporter.h"
#include "app/cli/reporter.h"
#include "app/cli/session.h"
#include "procedure/texts.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "image/settings_file.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "support/scripted_reader.h"
#include "support/test_folder.h"

namespace tav::cli {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A temporary folder of the test's own: the image, the backups, the files.
struct Folder : test::TestFolder {
  Folder() : TestFolder("tav_cli_modes_") {}
};

sim::TaConfig OneArea() {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  return cfg;
}

// One program run: the arguments parsed as main() would, on a simulated
// port and virtual time, with nobody at a terminal unless lines are typed.
struct ProgramRun {
  const Folder& folder;
  VirtualLoop loop;
  SimSerialDevice device{loop};
  std::unique_ptr<sim::InProcessTa> ta;
  ScriptedReader reader;
  std::ostringstream out, err;
  std::string image;
  std::function<void(bool, bool)> run_state;  // what the system is told of the run
  // Where the system's own endings of a run go (a log-off, a sleep), and
  // whether the terminal can hold its close back.
  std::function<void(std::function<void()>, std::function<void()>)> endings;
  bool close_cannot_wait = false;
  // The runs of this process only: never the system's, which other tests
  // running at the same time share.
  InProcessPortLocks locks;

  ProgramRun(const Folder& f, const sim::TaConfig& cfg, const sim::ImageSpec& image_spec = {}) : folder(f) {
    image = folder / ("image_" + image_spec.id + ".bin");
    sim::WriteImage(image, image_spec);
    ta = std::make_unique<sim::InProcessTa>(loop, device, cfg);
  }

  int Run(std::vector<std::string> args, std::deque<std::string> typed = {}) {
    Options o = ParseArgs(args);
    EXPECT_NE(o.action, Options::Action::UsageError) << o.error;
    if (o.action == Options::Action::Info) return Main(args, out, err);
    o.backup_folder = folder / "backups";
    reader.lines = std::move(typed);
    const bool terminal = !reader.lines.empty();
    SystemSide system{loop, device, reader, false, terminal,
                      [](std::function<void()>) { return std::shared_ptr<void>(); }, run_state, &locks};
    system.endings = endings;
    system.close_cannot_wait = close_cannot_wait;
    return RunOn(o, out, err, system);
  }

  std::vector<fs::path> Backups() const {
    std::vector<fs::path> found;
    if (fs::exists(folder / "backups"))
      for (const auto& e : fs::directory_iterator(folder / "backups")) found.push_back(e.path());
    return found;
  }
};

// The listing the TA answers "AT&Vset\r" with, its final OK included.
std::string ListingAsSent(const sim::TaConfig& cfg) { return cfg.settings_listing + "\r\nOK\r\n"; }

// ---------------------------------------------------------------- what the system is told

// Under way from Start to its end (the PC kept awake); Ctrl-C, and with it
// a console close, refused from the load on (the console's Close greyed).
TEST(CliRunState, UnderWayFromStartToItsEndAndRefusedFromTheLoad) {
  Folder f;
  for (const auto areas : {sim::FirmwareAreas::One, sim::FirmwareAreas::Two}) {
    SCOPED_TRACE(areas == sim::FirmwareAreas::One ? "one area" : "two areas");
    sim::TaConfig cfg;
    cfg.areas = areas;
    ProgramRun r(f, cfg);
    std::vector<std::pair<std::pair<bool, bool>, Micros>> told;
    r.run_state = [&](bool under_way, bool refused) { told.push_back({{under_way, refused}, r.loop.Now()}); };
    EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}), kExitSuccess) << r.err.str();
    // The states that lasted, in order.
    std::vector<std::pair<bool, bool>> lasting;
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (i + 1 < told.size() && told[i + 1].second == told[i].second) continue;
      if (lasting.empty() || lasting.back() != told[i].first) lasting.push_back(told[i].first);
    }
    using S = std::pair<bool, bool>;
    // Two areas: the restart before the update mode shows the status
    // dialog without its abort, so Ctrl-C is refused then too.
    const std::vector<S> expected = areas == sim::FirmwareAreas::One
                                        ? std::vector<S>{{true, false}, {true, true}, {false, false}}
                                        : std::vector<S>{{true, false}, {true, true}, {true, false}, {true, true}, {false, false}};
    EXPECT_EQ(lasting, expected);
  }
}

// A session that ends regardless (a log-off the system did not wait for)
// and a sleep (never to be refused) end the run at once wherever it is,
// also where Ctrl-C is refused: the port closed, exit status 3 as an abort;
// a sleep says why in its box. The system's hold on them goes with the run.
TEST(CliRunState, ASessionEndOrASleepEndsTheRunWhereCtrlCIsRefused) {
  for (const bool sleep : {false, true}) {
    SCOPED_TRACE(sleep ? "sleep" : "session end");
    Folder f;
    ProgramRun r(f, OneArea());
    std::function<void()> session_ends, sleeps;
    r.endings = [&](std::function<void()> a, std::function<void()> b) {
      session_ends = std::move(a);
      sleeps = std::move(b);
    };
    bool ended_it = false;
    r.run_state = [&](bool under_way, bool refused) {
      if (!under_way || !refused || ended_it) return;
      ended_it = true;  // from the load on, where Ctrl-C is refused
      r.loop.Post([&] { sleep ? sleeps() : session_ends(); });
    };
    EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}), kExitCancelled) << r.err.str();
    EXPECT_TRUE(ended_it);
    EXPECT_FALSE(r.device.IsOpen());
    EXPECT_EQ(r.err.str().find(texts::kSleepEnded) != std::string::npos, sleep) << r.err.str();
    EXPECT_EQ(r.out.str().find("本機のバージョンアップが完了しました。"), std::string::npos);
    EXPECT_FALSE(session_ends);
    EXPECT_FALSE(sleeps);
  }
}

// A terminal that cannot hold its close back (a tab of Windows Terminal):
// once, before the TA is told to erase, the user reads that a close from
// then on leaves the TA erased.
TEST(CliRunState, ATerminalThatCannotWaitIsWarnedOfOnceBeforeTheErase) {
  for (const auto areas : {sim::FirmwareAreas::One, sim::FirmwareAreas::Two}) {
    Folder f;
    sim::TaConfig cfg;
    cfg.areas = areas;
    ProgramRun r(f, cfg);
    r.close_cannot_wait = true;
    // Looked at every 10 ms: the erase starts 50 ms after the stage shows.
    std::optional<bool> erased_when_warned;
    TTimer look(r.loop, 10, true);
    look.SetOnTimer([&] {
      if (!erased_when_warned && r.err.str().find(kCloseCannotWait) != std::string::npos)
        erased_when_warned = r.ta->Erased();
    });
    EXPECT_EQ(r.Run({"--yes", "--port", "COM5", r.image}), kExitSuccess) << r.err.str();
    const std::string err = r.err.str();
    ASSERT_NE(err.find(kCloseCannotWait), std::string::npos) << err;
    EXPECT_EQ(err.find(kCloseCannotWait), err.rfind(kCloseCannotWait));
    ASSERT_TRUE(erased_when_warned.has_value());
    EXPECT_FALSE(*erased_when_warned);
  }
  Folder f;
  ProgramRun quiet(f, OneArea());
  EXPECT_EQ(quiet.Run({"--yes", "--port", "COM5", quiet.image}), kExitSuccess);
  EXPECT_EQ(quiet.err.str().find(kCloseCannotWait), std::string::npos);
}

// ---------------------------------------------------------------- --json

TEST(CliJsonRun, StandardOutputHoldsOnlyObjectsAndEndsWithTheResult) {
  Folder f;
  ProgramRun r(f, OneArea());
  EXPECT_EQ(r.Run({"--json", "--yes", "--port", "COM5", r.image}), kExitSuccess) << r.err.str();
  const std::vector<std::string> lines = Lines(r.out.str());
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) {
    EXPECT_EQ(l.rfind("{\"event\":\"", 0), 0u) << l;
    EXPECT_EQ(l.back(), '}') << l;
    EXPECT_EQ(l.find('\n'), std::string::npos);
  }
  const std::string out = r.out.str();
  std::size_t at = 0;
  for (const std::string& expected :
       {std::string(R"({"event":"box","caption":"ご確認下さい",)"),
        std::string(R"({"event":"question","caption":"ご確認下さい","text":"","answer":"OK","yes":true,"by":"--yes"})"),
        std::string(R"("ta_version":"1.00","image_version":"1.01","answer":"はい","yes":true,"by":"--yes"})"),
        std::string(R"({"event":"settings_saved","path":")"),
        std::string(R"({"event":"status","caption":"消去中","message":"機器のプログラムを消去中です。","wait":null,"gauge":0})"),
        std::string(R"({"event":"progress","percent":100,"bytes_per_second":)"),
        std::string(R"({"event":"status","caption":"再起動中","message":"再起動中です。","wait":"しばらくお待ち下さい。","gauge":null})"),
        std::string(R"({"event":"elapsed","seconds":10})"),
        std::string(R"({"event":"status","caption":"設定中",)"),
        std::string(R"({"event":"hidden"})"),
        std::string(R"({"event":"box","caption":"完了","text":"本機のバージョンアップが完了しました。\n\n\nユーティリティを終了します。","icon":"information"})")}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << expected << "\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(lines.back(), R"({"event":"result","result":"updated","exit_status":0})");
  EXPECT_EQ(r.err.str(), "");
}

TEST(CliJsonRun, AFailureIsAnObjectAndStillTextOnStandardError) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::ModeInit, sim::Fault::Silence());
  ProgramRun r(f, cfg);
  EXPECT_EQ(r.Run({"--json", "--yes", "--port", "COM5", r.image}), kExitFailure);
  EXPECT_EQ(r.err.str().rfind("[エラー]\nTAからの応答が", 0), 0u) << r.err.str();
  EXPECT_NE(r.out.str().find(R"({"event":"box","caption":"エラー","text":"TAからの応答が)"), std::string::npos);
  EXPECT_EQ(Lines(r.out.str()).back(), R"({"event":"result","result":"failed","exit_status":1})");
}

TEST(CliJsonRun, InfoIsOneObjectWithTheBlockCount) {
  Folder f;
  sim::ImageSpec image_spec;
  image_spec.payload_size = 1025;
  ProgramRun r(f, OneArea(), image_spec);
  EXPECT_EQ(r.Run({"--info", "--json", r.image}), kExitSuccess);
  EXPECT_EQ(r.out.str(), R"({"event":"image","path":)" + JsonString(r.image) +
                             R"(,"version":"1.01","device_id":"RM620","start_address":"0001A000","payload_size":1025,)"
                             R"("announced_size":1021,"blocks":21,"block_size":50,"baud":115200,"transfer_seconds":1})"
                             "\n"
                             R"({"event":"result","result":"none","exit_status":0})"
                             "\n");
  EXPECT_EQ(r.device.OpenCount(), 0);
}

// ---------------------------------------------------------------- --info's block count

// The count --info announces is the count of blocks a real transfer writes.
class CountingDevice : public SerialDevice {
 public:
  CountingDevice(SerialDevice& inner, std::function<bool()> counting) : inner_(inner), counting_(std::move(counting)) {}
  void Open(const std::string& port, int baud) override { inner_.Open(port, baud); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  void Purge(bool input, bool output) override { inner_.Purge(input, output); }
  int Write(const std::uint8_t* data, int count, Micros timeout) override {
    const int n = inner_.Write(data, count, timeout);
    if (counting_()) ++writes, bytes += n;
    return n;
  }
  int Read(std::uint8_t* data, int count) override { return inner_.Read(data, count); }
  int InputCount() override { return inner_.InputCount(); }
  int OutputCount() override { return inner_.OutputCount(); }
  unsigned Signals() override { return inner_.Signals(); }
  int writes = 0;
  std::int64_t bytes = 0;

 private:
  SerialDevice& inner_;
  std::function<bool()> counting_;
};

TEST(CliBlockCount, IsWhatTheTransferWrites) {
  Folder f;
  for (std::size_t payload : {1000u, 1025u, 49u}) {
    sim::ImageSpec image_spec;
    image_spec.payload_size = payload;
    ProgramRun info(f, OneArea(), image_spec);
    ASSERT_EQ(info.Run({"--info", info.image}), kExitSuccess);
    const std::string said = "ブロック数: " + std::to_string(BlockCount(static_cast<std::int64_t>(payload))) + " ";
    EXPECT_NE(info.out.str().find(said), std::string::npos) << info.out.str();

    VirtualLoop loop;
    SimSerialDevice sim_device{loop};
    sim::InProcessTa ta(loop, sim_device, OneArea());
    std::ostringstream out, err;
    Console console(out, err, false);
    HumanReporter reporter(console);
    Outcome outcome;
    TerminalUi ui(reporter, outcome, AnswerMode::Yes, nullptr);
    Session session(loop, reporter, outcome, ui);
    CountingDevice device(sim_device, [&session] { return session.TheRun().Comm_phase == Phase::Transfer; });
    TComPort port(device);
    session.Open(port);
    session.AskToStart();
    session.KeepSettingsIn(f / "backups");
    session.Request(info.image, "COM5", BaudRate::br115200);
    ASSERT_EQ(session.Run(), kExitSuccess) << out.str() << err.str();
    EXPECT_EQ(device.bytes, static_cast<std::int64_t>(payload));
    EXPECT_EQ(device.writes, BlockCount(static_cast<std::int64_t>(payload))) << "payload " << payload;
  }
}

// ---------------------------------------------------------------- --check

TEST(CliCheck, AFittingImageIsReportedAndTheTaHearsNoMoreThanADeclinedRun) {
  Folder f;
  ProgramRun declined(f, sim::TaConfig{});
  EXPECT_EQ(declined.Run({"--port", "COM5", declined.image}, {"y", "n"}), kExitCancelled);

  ProgramRun check(f, sim::TaConfig{});
  EXPECT_EQ(check.Run({"--check", "--yes", "--port", "COM5", check.image}), kExitSuccess) << check.err.str();
  EXPECT_NE(check.out.str().find("[TA の確認]\nTA の製品コード: 620\nTA の製品ID: RM620\nTA のファームウェア領域: 2\n"
                                 "TA のバージョン: 1.00\nファイルの製品ID: RM620\nファイルのバージョン: 1.01\n" +
                                 std::string(kImageFits) + "\n"),
            std::string::npos)
      << check.out.str();
  EXPECT_NE(check.out.str().find("はい / n=いいえ]: いいえ (確認のみのため)"), std::string::npos) << check.out.str();
  EXPECT_EQ(check.ta->HostBytes(), declined.ta->HostBytes());
  EXPECT_EQ(check.ta->LoadComCount(), 0);
  EXPECT_TRUE(check.Backups().empty());  // the settings were never asked for
  EXPECT_EQ(check.err.str(), "");
}

TEST(CliCheck, AnImageForAnotherTaIsReportedAsNotFittingAndExitsOne) {
  Folder f;
  sim::ImageSpec image_spec;
  image_spec.id = "RM999";
  ProgramRun r(f, OneArea(), image_spec);
  EXPECT_EQ(r.Run({"--check", "--yes", "--port", "COM5", r.image}), kExitFailure);
  EXPECT_NE(r.out.str().find("TA のファームウェア領域: 1\nTA のバージョン: 1.00\nファイルの製品ID: RM999\n"
                             "ファイルのバージョン: 1.01\n" +
                             std::string(kImageDoesNotFit) + "\n"),
            std::string::npos)
      << r.out.str();
  EXPECT_EQ(r.err.str(), "[エラー]\n製品IDが異なっています。正しいファイルを選択して下さい。\n");
}

TEST(CliCheck, ASilentTaExitsOne) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::ModeInit, sim::Fault::Silence());
  ProgramRun r(f, cfg);
  EXPECT_EQ(r.Run({"--check", "--yes", "--port", "COM5", r.image}), kExitFailure);
  EXPECT_EQ(r.out.str().find("[TA の確認]"), std::string::npos);
}

TEST(CliCheck, TheReportIsAnObjectInJson) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  cfg.product_code = "597";
  cfg.device_id = "XR597";
  sim::ImageSpec image_spec;
  image_spec.id = "XR597";
  ProgramRun r(f, cfg, image_spec);
  EXPECT_EQ(r.Run({"--check", "--json", "--yes", "--port", "COM5", r.image}), kExitSuccess);
  EXPECT_NE(r.out.str().find(R"({"event":"ta","product":"597","device_id":"XR597","areas":1,"version":"1.00",)"
                             R"("image_device_id":"XR597","image_version":"1.01","fits":true})"),
            std::string::npos)
      << r.out.str();
  EXPECT_EQ(Lines(r.out.str()).back(), R"({"event":"result","result":"declined","exit_status":0})");
}

// Once --json is among the options, every ending is JSON on standard
// output, the refused command line, --help and --version too; people still
// read a usage error on standard error.
struct JsonEnding {
  const char* name;
  std::vector<std::string> args;
  std::string first_event;  // empty: no JSON asked for
  int status;
};
void PrintTo(const JsonEnding& c, std::ostream* os) { *os << c.name; }

class CliJsonEnding : public ::testing::TestWithParam<JsonEnding> {};

TEST_P(CliJsonEnding, IsOneObjectPerLineEndingWithTheResult) {
  const JsonEnding& c = GetParam();
  std::ostringstream out, err;
  EXPECT_EQ(Main(c.args, out, err), c.status);
  if (c.first_event.empty()) {
    EXPECT_EQ(out.str().find("{\"event\""), std::string::npos) << out.str();
    return;
  }
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_EQ(lines[0].rfind("{\"event\":\"" + c.first_event + "\",", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":" + std::to_string(c.status) + "}");
  if (c.status == kExitUsage) {
    EXPECT_EQ(err.str().rfind("ta-verup-cli: ", 0), 0u) << err.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliJsonEnding,
    ::testing::Values(JsonEnding{"UnknownOptionAfter", {"--json", "--bogus", "x.bin"}, "usage_error", kExitUsage},
                      JsonEnding{"UnknownOptionBefore", {"--bogus", "--json", "x.bin"}, "usage_error", kExitUsage},
                      JsonEnding{"NoImage", {"--json"}, "usage_error", kExitUsage},
                      JsonEnding{"BadSpeed", {"--json", "--speed", "9600", "x.bin"}, "usage_error", kExitUsage},
                      JsonEnding{"Help", {"--json", "--help"}, "help", kExitSuccess},
                      JsonEnding{"Version", {"--version", "--json"}, "version", kExitSuccess},
                      // "--json" as another option's value, or after "--", is none.
                      JsonEnding{"AsAPortName", {"--port", "--json", "x.bin"}, "", kExitUsage},
                      JsonEnding{"AfterTheOptions", {"--bogus", "--", "--json"}, "", kExitUsage},
                      JsonEnding{"AsAPortsList", {"--ports", "--json", "x.bin"}, "", kExitUsage},
                      // What several ports cannot take is refused before any is opened.
                      JsonEnding{"SeveralPorts",
                                 {"--json", "--settings-out", "s.txt", "--ports", "/nonexistent/a,/nonexistent/b",
                                  "x.bin"},
                                 "usage_error", kExitUsage}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the settings' backup

TEST(CliSettingsBackup, TheListingAsReceivedIsKeptAndItsPathPrinted) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  ProgramRun r(f, cfg);
  const std::string out_file = f / "mine.txt";
  EXPECT_EQ(r.Run({"--yes", "--settings-out", out_file, "--port", "COM5", r.image}), kExitSuccess) << r.err.str();
  const std::vector<fs::path> backups = r.Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadAll(backups[0]), ListingAsSent(cfg));
  EXPECT_EQ(ReadAll(out_file), ListingAsSent(cfg));
  const std::string out = r.out.str();
  const std::size_t kept = out.find(std::string(kSettingsKept) + backups[0].string() + "\n");
  const std::size_t also = out.find(std::string(kSettingsKept) + out_file + "\n");
  ASSERT_NE(kept, std::string::npos) << out;
  ASSERT_NE(also, std::string::npos) << out;
  // Both before the TA leaves its normal mode.
  EXPECT_LT(also, out.find("== 消去中 =="));
}

TEST(CliSettingsBackup, AFailureToWriteItIsToldOnStandardErrorAndTheUpdateGoesOn) {
  Folder f;
  ProgramRun r(f, OneArea());
  WriteAll(f / "backups", "a file where the folder should be");
  const std::string unwritable = f / "no-such-folder/mine.txt";
  EXPECT_EQ(r.Run({"--yes", "--settings-out", unwritable, "--port", "COM5", r.image}), kExitSuccess);
  EXPECT_EQ(r.ta->LoadComCount(), 1);
  const std::string err = r.err.str();
  EXPECT_EQ(err.find(std::string(kSettingsNotKept) + (f / "backups") + "\n"), 0u) << err;
  // The file asked for is not the backup, and is named once.
  const std::size_t asked = err.find(std::string(kSettingsOutNotWritten) + "\n");
  ASSERT_NE(asked, std::string::npos) << err;
  const std::string told = err.substr(asked, err.find(kUpdateGoesOn, asked) - asked);
  EXPECT_NE(told.find(unwritable), std::string::npos) << told;
  EXPECT_EQ(told.find(unwritable, told.find(unwritable) + 1), std::string::npos) << told;
  EXPECT_EQ(told.find("バックアップ"), std::string::npos) << told;
  EXPECT_NE(err.find(kUpdateGoesOn), std::string::npos);
  EXPECT_NE(r.out.str().find("本機のバージョンアップが完了しました。"), std::string::npos);
}

// ---------------------------------------------------------------- --restore-settings

TEST(CliRestoreSettings, ABackupPlaysBackAsTheUpdatesOwnRestoreDoes) {
  Folder f;
  // The lines a successful update plays back.
  ProgramRun update(f, OneArea());
  ASSERT_EQ(update.Run({"--yes", "--port", "COM5", update.image}), kExitSuccess);
  const std::vector<std::string> after_update = update.ta->RestoredLines();
  ASSERT_FALSE(after_update.empty());

  // An update that fails after the erase leaves its backup behind.
  Folder g;
  sim::TaConfig refusing = OneArea();
  refusing.Fail(sim::Step::Verdict, sim::Fault::Refuse());
  ProgramRun failed(g, refusing);
  ASSERT_EQ(failed.Run({"--yes", "--port", "COM5", failed.image}), kExitFailure);
  const std::vector<fs::path> backups = failed.Backups();
  ASSERT_EQ(backups.size(), 1u);

  ProgramRun restore(f, OneArea());  // a fresh TA in its normal mode
  EXPECT_EQ(restore.Run({"--restore-settings", backups[0].string(), "--port", "COM5"}), kExitSuccess)
      << restore.out.str() << restore.err.str();
  EXPECT_EQ(restore.ta->RestoredLines(), after_update);
  EXPECT_EQ(restore.ta->SaveCount(), 1);
  EXPECT_EQ(restore.ta->LoadComCount(), 0);
  const std::string out = restore.out.str();
  EXPECT_EQ(out.find("[ご確認下さい]"), std::string::npos);  // no update: no start-up question
  EXPECT_NE(out.find("== 設定中 ==\n"), std::string::npos) << out;
  EXPECT_NE(out.find("進捗 100%\n[完了]\n"), std::string::npos) << out;
  EXPECT_EQ(restore.err.str(), "");
}

TEST(CliRestoreSettings, ARefusedLineExitsFour) {
  Folder f;
  sim::TaConfig cfg = OneArea();
  const std::string file = f / "saved.txt";
  WriteAll(file, ListingAsSent(cfg));
  cfg.Fail(sim::Step::Restore, sim::Fault::Error().Matching("ATS0"));
  ProgramRun r(f, cfg);
  EXPECT_EQ(r.Run({"--restore-settings", file, "--port", "COM5", "--json"}), kExitRestoreFailed);
  EXPECT_EQ(Lines(r.out.str()).back(), R"({"event":"result","result":"settings_restore_failed","exit_status":4})");
  EXPECT_NE(r.err.str().find("[エラー]\n"), std::string::npos);
}

struct BadFile {
  std::string name;
  std::string bytes;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class CliRestoreSettingsRefused : public ::testing::TestWithParam<BadFile> {};

TEST_P(CliRestoreSettingsRefused, BeforeThePortIsOpened) {
  Folder f;
  const std::string file = f / "saved.txt";
  WriteAll(file, GetParam().bytes);
  ProgramRun r(f, OneArea());
  EXPECT_EQ(r.Run({"--restore-settings", file, "--port", "COM5"}), kExitFailure);
  EXPECT_EQ(r.device.OpenCount(), 0);
  EXPECT_TRUE(r.ta->Commands().empty());
  EXPECT_EQ(r.ta->State(), sim::TaState::Command);
  EXPECT_EQ(r.out.str(), "");
  std::string why;
  try {
    ReadSettingsFile(file);
  } catch (const SettingsFileError& e) {
    why = e.what();
  }
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(r.err.str(), "ta-verup-cli: " + why + "\n");  // the reason names the file, once
  EXPECT_EQ(why.rfind(file + ": ", 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRestoreSettingsRefused,
    ::testing::Values(BadFile{"Empty", ""}, BadFile{"Binary", std::string("AT\0\x01\xff\r\n\r\nOK\r\n", 12)},
                      BadFile{"LineTooLong", "AT" + std::string(300, 'S') + "\r\n\r\nOK\r\n"},
                      BadFile{"OverTheCapture", std::string(12000, 'A') + "\r\n\r\nOK\r\n"},
                      BadFile{"ByteOrderMark", "\xEF\xBB\xBF" "ATS0=0\r\n\r\nOK\r\n"},
                      BadFile{"HighBytes", "ATS0=0 \xA5\xA5\r\n\r\nOK\r\n"},
                      // Played back, these would have the TA erased and nothing loaded.
                      BadFile{"TheUpdatesOwnDialogue", "AT&Vlup\r\nY\r\nY\r\n\r\nOK\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(CliRestoreSettings, AMissingFileIsRefused) {
  Folder f;
  ProgramRun r(f, OneArea());
  EXPECT_EQ(r.Run({"--restore-settings", f / "nothing.txt", "--port", "COM5"}), kExitFailure);
  EXPECT_EQ(r.device.OpenCount(), 0);
  EXPECT_EQ(r.err.str().rfind("ta-verup-cli: " + (f / "nothing.txt") + ": ", 0), 0u) << r.err.str();
}

}  // namespace
}  // namespace tav::cli
