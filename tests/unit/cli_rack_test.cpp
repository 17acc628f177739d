// Several ports' runs in one loop on virtual time: each carried on its own,
// none held up by another's waits, then one summary and one exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "app/cli/rack.h"
#include "app/cli/session.h"
#include "procedure/texts.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"
#include "support/test_folder.h"

namespace tav::cli {
namespace {

std::string TempFolder() {
  static int n = 0;
  const auto dir =
      std::filesystem::temp_directory_path() / ("cli_rack_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// One port of the rack: its simulated TA, its port and its own face.
struct RackPort {
  std::string name;
  SimSerialDevice device;
  TComPort port{device};
  std::ostringstream out, err;
  Console console{out, err, false};
  HumanReporter reporter{console};
  Outcome outcome;
  ScriptedReader reader;
  TerminalUi ui;
  Session session;
  std::unique_ptr<sim::InProcessTa> ta;

  RackPort(VirtualLoop& loop, std::string port_name, const sim::TaConfig& cfg, AnswerMode mode,
           std::deque<std::string> typed)
      : name(std::move(port_name)), device(loop), ui(reporter, outcome, mode, &reader), session(loop, reporter, outcome, ui) {
    reader.lines = std::move(typed);
    ta = std::make_unique<sim::InProcessTa>(loop, device, cfg);
  }
};

struct RackRun {
  VirtualLoop loop;
  std::string folder = TempFolder();
  std::string image = folder + "/RM620.bin";
  std::vector<std::unique_ptr<RackPort>> ports;
  Rack rack{loop};

  RackRun() { sim::WriteImage(image, sim::ImageSpec{}); }
  ~RackRun() { std::filesystem::remove_all(folder); }

  RackPort& Add(const std::string& name, const sim::TaConfig& cfg, AnswerMode mode = AnswerMode::Yes,
                std::deque<std::string> typed = {}) {
    ports.push_back(std::make_unique<RackPort>(loop, name, cfg, mode, std::move(typed)));
    RackPort& p = *ports.back();
    rack.Add(name, p.session, p.outcome, [&] {
      p.session.Open(p.port);
      p.session.AskToStart();
      p.session.KeepSettingsIn(folder + "/backups" + name);
      p.session.Request(image, name, BaudRate::br115200);
    }, name + ".log");
    return p;
  }
};

sim::TaConfig FailsAfterTheErase() {
  sim::TaConfig cfg;
  cfg.Fail(sim::Step::Verdict, sim::Fault::Error());
  return cfg;
}

// How long one successful run takes alone.
Micros OneRunAlone() {
  RackRun one;
  one.Add("/dev/pts/70", sim::TaConfig{});
  EXPECT_EQ(one.rack.Run(), kExitSuccess);
  return one.loop.Now();
}

TEST(CliRack, ThreeRunsInOneLoopEachEndTheirOwnWayAndTheFailureDecidesTheStatus) {
  const Micros alone = OneRunAlone();
  RackRun r;
  RackPort& good = r.Add("/dev/pts/71", sim::TaConfig{});
  RackPort& failed = r.Add("/dev/pts/72", FailsAfterTheErase());
  RackPort& declined = r.Add("/dev/pts/73", sim::TaConfig{}, AnswerMode::Ask, {"y", "n"});
  EXPECT_EQ(r.rack.Run(), kExitFailure);

  // Side by side, not one after another: together no longer than one alone
  // and a little more (the failure ends before the success's restart).
  EXPECT_LT(r.loop.Now(), alone + alone / 4) << "alone " << alone.count() << " us";

  EXPECT_EQ(good.ta->LoadComCount(), 1);
  EXPECT_EQ(good.ta->Version(), "1.01");
  EXPECT_EQ(good.outcome.Result(), RunResult::Updated);
  EXPECT_NE(good.out.str().find("本機のバージョンアップが完了しました。"), std::string::npos) << good.out.str();
  EXPECT_EQ(good.err.str(), "");

  EXPECT_EQ(failed.outcome.Result(), RunResult::Failed);
  EXPECT_NE(failed.err.str().find("[エラー]"), std::string::npos);
  EXPECT_EQ(declined.outcome.Result(), RunResult::Declined);
  for (const auto& c : declined.ta->Commands()) EXPECT_NE(c.step, sim::Step::Erase);

  const std::vector<RackRow>& rows = r.rack.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].version_before, "1.00");
  EXPECT_EQ(rows[0].version_after, "1.01");
  EXPECT_EQ(rows[0].backup, "");  // updated: its backup is not the point
  EXPECT_EQ(rows[1].version_after, "");
  EXPECT_EQ(rows[1].why, "バージョンアップに失敗しました。");
  EXPECT_NE(rows[1].backup, "");  // failed after the capture: where the settings are
  EXPECT_EQ(rows[2].exit_status, kExitCancelled);
  EXPECT_EQ(rows[2].backup, "");  // declined before the capture

  const std::string summary = RackSummary(rows);
  EXPECT_EQ(summary, "[まとめ]\n"
                     "/dev/pts/71  620  1.00 → 1.01  完了  記録: /dev/pts/71.log\n"
                     "/dev/pts/72  620  1.00 → -  失敗 (" + rows[1].why + ")  設定値: " + rows[1].backup + "  記録: /dev/pts/72.log\n"
                     "/dev/pts/73  620  1.00 → -  取り止め  記録: /dev/pts/73.log\n"
                     "失敗したポート: /dev/pts/72\n"
                     "中止または取り止めたポート: /dev/pts/73\n");
}

TEST(CliRack, TheVersionsAreAskedOnceForEveryRunThatGotThatFar) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "answered yes" : "answered no");
    RackRun r;
    sim::TaConfig two_areas, silent;
    silent.Fail(sim::Step::ModeInit, sim::Fault::Silence());
    RackPort& a = r.Add("/dev/pts/91", two_areas);
    RackPort& gone = r.Add("/dev/pts/92", silent);
    RackPort& b = r.Add("/dev/pts/93", two_areas);
    int asked = 0;
    std::string table;
    r.rack.ConfirmVersionsOnce([&](const std::vector<VersionRow>& rows) {
      ++asked;
      table = VersionTable(rows);
      EXPECT_TRUE(gone.session.Done());  // it was waited for
      return yes;
    });
    EXPECT_EQ(r.rack.Run(), kExitFailure);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table,
              "/dev/pts/91  620  " + a.ta->Config().device_id + "  領域 2  1.00 → 1.01\n"
              "/dev/pts/93  620  " + b.ta->Config().device_id + "  領域 2  1.00 → 1.01\n");
    EXPECT_EQ(gone.outcome.Result(), RunResult::Failed);
    for (RackPort* p : {&a, &b}) {
      EXPECT_EQ(p->outcome.Result(), yes ? RunResult::Updated : RunResult::Declined);
      EXPECT_EQ(p->ta->LoadComCount(), yes ? 1 : 0);
    }
  }
}

TEST(CliRack, CtrlCWhileARunWaitsForTheVersionsQuestionEndsTheRack) {
  // The first TA reaches the versions' question at once; the second answers
  // its version late, so the question waits for it when Ctrl-C comes.
  RackRun r;
  sim::TaConfig late;
  late.Fail(sim::Step::VersionQuery, sim::Fault::Late(Ms(4000)));
  RackPort& waiting = r.Add("/dev/pts/51", sim::TaConfig{});
  RackPort& slow = r.Add("/dev/pts/52", late);
  int asked = 0;
  r.rack.ConfirmVersionsOnce([&](const std::vector<VersionRow>&) {
    ++asked;
    return true;
  });
  bool waited = false;
  r.loop.ScheduleAt(Ms(2000), [&] {
    waited = waiting.ta->Commands().size() > 0 && !waiting.session.Done();
    r.loop.Post([&] { r.rack.Interrupt(); });
  });
  EXPECT_EQ(r.rack.Run(), kExitCancelled) << waiting.out.str() << slow.out.str();
  EXPECT_TRUE(waited);
  EXPECT_EQ(asked, 0);
  for (RackPort* p : {&waiting, &slow}) {
    EXPECT_TRUE(p->session.Done());
    EXPECT_EQ(p->ta->LoadComCount(), 0);
    for (const auto& c : p->ta->Commands()) EXPECT_NE(c.step, sim::Step::Erase);
  }
}

TEST(CliRack, JobsLimitHowManyRunAtOnceAndTheRestWaitTheirTurn) {
  RackRun r;
  RackPort& first = r.Add("/dev/pts/61", sim::TaConfig{});
  RackPort& second = r.Add("/dev/pts/62", sim::TaConfig{});
  RackPort& third = r.Add("/dev/pts/63", sim::TaConfig{});
  r.rack.SetJobs(2);
  int asked = 0;
  r.rack.ConfirmVersionsOnce([&](const std::vector<VersionRow>& rows) {
    ++asked;
    EXPECT_EQ(rows.size(), asked == 1 ? 2u : 1u);
    return true;
  });
  EXPECT_EQ(r.rack.Run(), kExitSuccess);
  // The third TA hears its first command only once one of the others has
  // had its last; the versions are asked again for it.
  const Micros first_end = std::min(first.ta->Commands().back().time, second.ta->Commands().back().time);
  EXPECT_GE(third.ta->Commands().front().time, first_end);
  EXPECT_LT(second.ta->Commands().front().time, first.ta->Commands().back().time);
  EXPECT_EQ(asked, 2);
  for (RackPort* p : {&first, &second, &third}) EXPECT_EQ(p->outcome.Result(), RunResult::Updated);
}

TEST(CliRack, ARunStoppedBeforeItsTurnIsAbortedNotDeclined) {
  RackRun r;
  RackPort& first = r.Add("/dev/pts/64", sim::TaConfig{});
  RackPort& waiting = r.Add("/dev/pts/65", sim::TaConfig{});
  r.rack.SetJobs(1);
  bool interrupted = false;
  first.ta->SetOnCommand([&](const sim::HostCommand&) {
    if (interrupted) return;
    interrupted = true;
    r.rack.Interrupt();
  });
  EXPECT_EQ(r.rack.Run(), kExitCancelled);
  ASSERT_TRUE(interrupted);
  EXPECT_TRUE(waiting.ta->Commands().empty());
  ASSERT_EQ(r.rack.Rows().size(), 2u);
  EXPECT_EQ(r.rack.Rows()[1].result, RunResult::Aborted);
  EXPECT_EQ(ResultWords(r.rack.Rows()[1]), "中止");
}

// The program with several ports, through the same entry as main(): one
// simulated TA per port, each on a device of its own.
struct RackProgram {
  test::TestFolder folder{"tav_cli_rack_"};
  VirtualLoop loop;
  std::vector<sim::TaConfig> configs;
  std::vector<std::unique_ptr<SimSerialDevice>> devices;
  std::vector<std::unique_ptr<sim::InProcessTa>> tas;
  ScriptedReader reader;
  std::ostringstream out, err;
  InProcessPortLocks locks;
  std::string image = folder / "RM620.bin";
  // What a test gives the system beyond the defaults.
  std::function<void(SystemSide&)> adjust;

  explicit RackProgram(std::vector<sim::TaConfig> tas_on_ports) : configs(std::move(tas_on_ports)) {
    sim::WriteImage(image, sim::ImageSpec{});
  }
  SimSerialDevice& NewDevice() {
    devices.push_back(std::make_unique<SimSerialDevice>(loop));
    tas.push_back(std::make_unique<sim::InProcessTa>(loop, *devices.back(), configs.at(tas.size())));
    return *devices.back();
  }
  int Run(std::vector<std::string> args, std::deque<std::string> typed = {}) {
    Options o = ParseArgs(args);
    EXPECT_NE(o.action, Options::Action::UsageError) << o.error;
    o.backup_folder = folder / "backups";
    o.record_folder = folder / "records";
    reader.lines = std::move(typed);
    SerialDevice& first = NewDevice();
    SystemSide system{loop, first, reader, false, !reader.lines.empty(),
                      [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &locks};
    system.directory = nullptr;  // a port is its name: no system's device looked up
    if (adjust) adjust(system);
    system.new_device = [this]() -> std::unique_ptr<SerialDevice> {
      // The rack owns what it is given; the test keeps its own to look at.
      struct Borrowed : SerialDevice {
        SerialDevice& d;
        explicit Borrowed(SerialDevice& device) : d(device) {}
        void Open(const std::string& port, int baud) override { d.Open(port, baud); }
        void Close() override { d.Close(); }
        bool IsOpen() const override { return d.IsOpen(); }
        void Purge(bool input, bool output) override { d.Purge(input, output); }
        int Write(const std::uint8_t* data, int count, Micros timeout) override { return d.Write(data, count, timeout); }
        int Read(std::uint8_t* data, int count) override { return d.Read(data, count); }
        int InputCount() override { return d.InputCount(); }
        int OutputCount() override { return d.OutputCount(); }
        unsigned Signals() override { return d.Signals(); }
      };
      return std::make_unique<Borrowed>(NewDevice());
    };
    return RunOn(o, out, err, system);
  }
};

TEST(CliRackProgram, OnAPipeEachPortsLinesArePrefixedAndASummaryEndsTheRun) {
  sim::TaConfig other;
  other.device_id = "RM999";
  RackProgram p({sim::TaConfig{}, other, sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--yes", "--ports", "COM1,COM2,COM3", p.image}), kExitFailure)
      << p.out.str() << p.err.str();
  const std::string out = p.out.str();
  // Asked once each, before any port's own line.
  EXPECT_EQ(out.rfind("[ご確認下さい]", 0), 0u) << out;
  EXPECT_NE(out.find("[バージョンの確認]\nCOM1  620  RM620  領域 2  1.00 → 1.01\n"
                     "COM3  620  RM620  領域 2  1.00 → 1.01\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[COM1] 本機のバージョンアップが完了しました。\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[COM3] 本機のバージョンアップが完了しました。\n"), std::string::npos) << out;
  // The TA the image does not fit is left out and says why, on standard error.
  EXPECT_NE(p.err.str().find("[COM2] [エラー]\n"), std::string::npos) << p.err.str();
  EXPECT_EQ(p.tas[1]->LoadComCount(), 0);
  for (const std::string& line : {std::string("[まとめ]\nCOM1  620  1.00 → 1.01  完了  記録: "),
                                  std::string("COM2  620  1.00 → -  失敗 (製品IDが異なっています。正しいファイルを選択して下さい。)"),
                                  std::string("失敗したポート: COM2\n")})
    EXPECT_NE(out.find(line), std::string::npos) << out;
  // Every line of a port's run carries its name.
  std::istringstream lines(out.substr(out.find("[COM")));
  for (std::string l; std::getline(lines, l) && l != "[まとめ]";) EXPECT_EQ(l.rfind("[COM", 0), 0u) << l;
  // A record for each port, named by it.
  int records = 0;
  for (const auto& e : std::filesystem::directory_iterator(p.folder / "records")) records += e.is_regular_file();
  EXPECT_EQ(records, 3);
}

TEST(CliRackProgram, TheVersionsDeclinedOnceLeaveEveryTaAsItWas) {
  RackProgram p({sim::TaConfig{}, sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--port", "COM1", "--port", "COM2", p.image}, {"y", "n"}), kExitCancelled)
      << p.out.str() << p.err.str();
  for (const auto& ta : p.tas) {
    EXPECT_EQ(ta->LoadComCount(), 0);
    for (const auto& c : ta->Commands()) EXPECT_NE(c.step, sim::Step::Erase);
  }
  EXPECT_NE(p.out.str().find("中止または取り止めたポート: COM1 COM2\n"), std::string::npos) << p.out.str();
}

TEST(CliRackProgram, WithJsonEveryRunsObjectNamesItsPortAndTheLastHoldsEveryPortsResult) {
  RackProgram p({sim::TaConfig{}, sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--yes", "--json", "--ports", "COM1,COM2", p.image}), kExitSuccess) << p.err.str();
  std::vector<std::string> lines;
  std::istringstream in(p.out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GT(lines.size(), 4u);
  int per_port[2] = {0, 0};
  std::vector<std::string> shared;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_EQ(l.front(), '{') << l;
    if (l.find("\"port\":\"COM1\"}") != std::string::npos) ++per_port[0];
    if (l.find("\"port\":\"COM2\"}") != std::string::npos) ++per_port[1];
    const bool of_a_port = l.size() > 15 && l.compare(l.size() - 15, 12, ",\"port\":\"COM") == 0;
    if (!of_a_port) shared.push_back(l.substr(0, l.find(',')));
  }
  // Only what is asked once for all carries no port.
  EXPECT_EQ(shared, (std::vector<std::string>{"{\"event\":\"box\"", "{\"event\":\"question\"",
                                              "{\"event\":\"versions\"", "{\"event\":\"question\""}));
  EXPECT_GT(per_port[0], 3);
  EXPECT_GT(per_port[1], 3);
  const std::string& last = lines.back();
  EXPECT_EQ(last.rfind("{\"event\":\"result\",\"result\":\"updated\",\"exit_status\":0,\"ports\":[", 0), 0u) << last;
  EXPECT_NE(last.find("{\"event\":\"port_result\",\"port\":\"COM2\",\"result\":\"updated\",\"exit_status\":0"),
            std::string::npos)
      << last;
  EXPECT_NE(p.out.str().find("{\"event\":\"versions\",\"tas\":[{\"event\":\"ta\",\"port\":\"COM1\",\"product\":\"620\","
                             "\"device_id\":\"RM620\",\"areas\":2,\"version\":\"1.00\",\"image_version\":\"1.01\"},"),
            std::string::npos)
      << p.out.str();
  // People's lines, the summary among them, go to standard error.
  EXPECT_NE(p.err.str().find("[まとめ]"), std::string::npos) << p.err.str();
}

TEST(CliRackProgram, EachPortGetsItsOwnSettingsFileBack) {
  // Each TA takes only its own listing's lines; the second refuses even those.
  sim::TaConfig takes, refuses;
  takes.areas = refuses.areas = sim::FirmwareAreas::One;
  takes.settings_listing = "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=61\r\nAT\\N3&K3\r\n";
  refuses.settings_listing = "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=62\r\nAT\\N3&K3\r\n";
  refuses.Fail(sim::Step::Restore, sim::Fault::Error().Matching("S7=62"));
  RackProgram p({takes, refuses});
  const std::string first = p.folder / "one.txt", second = p.folder / "two.txt";
  std::ofstream(first, std::ios::binary) << "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=61\r\nAT\\N3&K3\r\n\r\nOK\r\n";
  std::ofstream(second, std::ios::binary) << "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=62\r\nAT\\N3&K3\r\n\r\nOK\r\n";
  EXPECT_EQ(p.Run({"--restore-settings", first, "--port", "COM1", "--restore-settings", second, "--port",
                   "COM2"}),
            kExitRestoreFailed)
      << p.out.str() << p.err.str();
  // Each TA heard its own file's line, and only that.
  auto heard = [&](std::size_t n) {
    std::string all;
    for (const auto& c : p.tas[n]->Commands()) all += c.bytes;
    return all;
  };
  EXPECT_NE(heard(0).find("S7=61"), std::string::npos);
  EXPECT_EQ(heard(0).find("S7=62"), std::string::npos);
  EXPECT_NE(heard(1).find("S7=62"), std::string::npos);
  EXPECT_EQ(heard(1).find("S7=61"), std::string::npos);
  EXPECT_NE(p.out.str().find("COM1  -  - → -  設定値を復元  記録: "), std::string::npos) << p.out.str();
  EXPECT_NE(p.out.str().find("設定値が戻らなかったポート: COM2\n"), std::string::npos) << p.out.str();
  // Nothing is asked before a restore.
  EXPECT_EQ(p.out.str().find("[ご確認下さい]"), std::string::npos);
}

TEST(CliRackProgram, ASettingsFileThatIsNoListingRefusesEveryPortBeforeAnyIsOpened) {
  RackProgram p({sim::TaConfig{}, sim::TaConfig{}});
  const std::string good = p.folder / "good.txt", bad = p.folder / "bad.txt";
  std::ofstream(good, std::ios::binary) << "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=61\r\nAT\\N3&K3\r\n\r\nOK\r\n";
  std::ofstream(bad, std::ios::binary) << "this is no listing\n";
  EXPECT_EQ(p.Run({"--restore-settings", good, "--port", "COM1", "--restore-settings", bad, "--port",
                   "COM2"}),
            kExitFailure);
  EXPECT_NE(p.err.str().find(bad), std::string::npos) << p.err.str();
  for (const auto& d : p.devices) EXPECT_EQ(d->OpenCount(), 0);
}

TEST(CliRack, TheExitStatusIsTheFirstOfAFailureASettingNotBackAndAnAbort) {
  const struct {
    std::vector<int> statuses;
    int expected;
  } rows[] = {
      {{0, 0, 0}, kExitSuccess},
      {{0, 3, 4}, kExitRestoreFailed},
      {{3, 4, 1}, kExitFailure},
      {{0, 3, 0}, kExitCancelled},
      {{4}, kExitRestoreFailed},
  };
  for (const auto& row : rows) EXPECT_EQ(RackExitStatus(row.statuses), row.expected);
}

// A log-off on Windows: the system hears of the rack as a whole while it
// runs, and a session that ends ends every run, the erased TA's saying so.
TEST(CliRackProgram, TheSystemHearsOfTheRackAsAWholeAndASessionThatEndsEndsEveryRun) {
  RackProgram p({sim::TaConfig{}, sim::TaConfig{}});
  std::vector<std::pair<bool, bool>> told;
  std::function<void()> session_ends;
  int endings_told = 0;
  p.adjust = [&](SystemSide& system) {
    system.run_state = [&](bool under_way, bool abort_refused) { told.emplace_back(under_way, abort_refused); };
    system.endings = [&](std::function<void()> ends, std::function<void()>) {
      ++endings_told;
      session_ends = std::move(ends);
    };
  };
  bool ended = false;
  p.loop.ScheduleAfter(Micros{0}, [&] {
    // The first TA's erase: the session ends then.
    p.tas.at(0)->SetOnCommand([&](const sim::HostCommand& c) {
      if (c.step != sim::Step::Erase || ended) return;
      ended = true;
      ASSERT_TRUE(session_ends);
      session_ends();
    });
  });
  EXPECT_EQ(p.Run({"--yes", "--port", "COM1", "--port", "COM2", p.image}), kExitCancelled) << p.out.str() << p.err.str();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), std::make_pair(true, false));
  EXPECT_EQ(told.back(), std::make_pair(false, false));
  EXPECT_EQ(endings_told, 2);  // given, then taken back at the end
  EXPECT_FALSE(session_ends);
  const std::string erased(texts::kAbortedErased);
  EXPECT_NE(p.err.str().find("[COM1] " + erased.substr(0, erased.find("\r"))), std::string::npos) << p.err.str();
  for (const auto& ta : p.tas) EXPECT_EQ(ta->LoadComCount(), 0);
}

TEST(CliRack, TheLastObjectsResultIsTheOneEveryPortHad) {
  auto row = [](RunResult result, int status) {
    RackRow r;
    r.port = "/dev/pts/" + std::to_string(status);
    r.result = result;
    r.exit_status = status;
    return r;
  };
  const struct {
    std::vector<RackRow> rows;
    int status;
    std::string begins;
  } cases[] = {
      {{row(RunResult::Updated, 0), row(RunResult::Updated, 0)}, 0, R"({"event":"result","result":"updated","exit_status":0,)"},
      // --check on every port, each passed: nothing was updated.
      {{row(RunResult::Declined, 0), row(RunResult::Declined, 0)}, 0, R"({"event":"result","result":"declined","exit_status":0,)"},
      {{row(RunResult::Updated, 0), row(RunResult::Failed, 1)}, 1, R"({"event":"result","result":"none","exit_status":1,)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RackResultJson(c.rows, c.status).rfind(c.begins, 0), 0u) << RackResultJson(c.rows, c.status);
}

TEST(CliRack, CtrlCAbortsTheRunsThatMayStopAndTellsTheOthersTheyGoOn) {
  RackRun r;
  RackPort& held = r.Add("/dev/pts/81", sim::TaConfig{});
  RackPort& loaded = r.Add("/dev/pts/82", sim::TaConfig{});
  // Once erased, the first TA holds its blocks back (CTS off): still in the
  // transfer, which may be stopped, when Ctrl-C comes as the second TA has
  // had its last block and restarts, after which nothing may stop its run.
  held.ta->SetOnCommand([&](const sim::HostCommand& c) {
    if (c.step == sim::Step::Erase) held.ta->SetModemLines(sim::kDsr);
  });
  bool interrupted = false;
  loaded.ta->SetOnCommand([&](const sim::HostCommand& c) {
    if (c.step == sim::Step::ModeAfterLoad && !interrupted) {
      interrupted = true;
      r.rack.Interrupt();
    }
  });
  EXPECT_EQ(r.rack.Run(), kExitCancelled) << held.out.str() << held.err.str() << loaded.out.str() << loaded.err.str();
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(held.outcome.Result(), RunResult::Aborted) << held.out.str() << held.err.str();
  EXPECT_NE(held.out.str().find(kAbortedNotice), std::string::npos) << held.out.str();
  EXPECT_EQ(loaded.outcome.Result(), RunResult::Updated);
  EXPECT_NE(loaded.err.str().find(kMustFinish), std::string::npos) << loaded.err.str();
  EXPECT_EQ(loaded.out.str().find(kAbortedNotice), std::string::npos);
}

}  // namespace
}  // namespace tav::cli
