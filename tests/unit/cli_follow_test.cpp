// Whole updates of a TA on USB whose restarts bring it back under another
// node, on virtual time through the terminal program's entry: the run
// follows its TA (where it hangs, its serial number), never the TA that
// took its old node, and ends as a TA that did not come back when only
// another device is where it hung.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/node_table.h"
#include "support/scripted_reader.h"

namespace tav::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NodeTable;
using test::kNode0;
using test::kNode1;


// TA A on ttyUSB0 (USB 1-1, serial TA-A) and a second device waiting to be
// plugged in while A restarts; the run is started on ttyUSB0.
struct Rack {
  fs::path dir = fs::temp_directory_path() /
                 ("tav_cli_follow_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  VirtualLoop loop;
  SimSerialDevice dev_a{loop}, dev_b{loop};
  std::unique_ptr<sim::InProcessTa> ta_a, ta_b;
  NodeTable nodes;
  ListedPortDirectory directory = nodes.Directory();
  InProcessPortLocks locks;
  ScriptedReader reader;
  std::ostringstream out, err;
  std::string image;

  Rack() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = (dir / "RM620.bin").string();
    sim::WriteImage(image, sim::ImageSpec{});
    ta_a = std::make_unique<sim::InProcessTa>(loop, dev_a, sim::TaConfig{});
    ta_b = std::make_unique<sim::InProcessTa>(loop, dev_b, sim::TaConfig{});
    nodes.Plug(kNode0, dev_a, "1-1", "TA-A");
  }
  ~Rack() { fs::remove_all(dir); }

  // While A is away for the restart into its loader, the table changes
  // (looked at every 50 ms).
  void WhileAIsAway(std::function<void()> change) {
    away_change_ = std::move(change);
    Watch();
  }
  void Watch() {
    if (!dev_a.Present()) {
      away_change_();
      return;
    }
    loop.ScheduleAfter(Ms(50), [this] { Watch(); });
  }
  std::function<void()> away_change_;

  int Run() {
    Options o = ParseArgs({"--yes", "--trace", "--port", kNode0, image});
    o.backup_folder = (dir / "backups").string();
    SystemSide system{loop, nodes, reader, false, false,
                      [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &locks};
    system.directory = &directory;
    return RunOn(o, out, err, system);
  }
};

TEST(CliFollow, ATaBackUnderAnotherNodeIsFollowedAndTheOneOnItsOldNodeHearsNothing) {
  struct Case {
    const char* name;
    std::string serial_back, product_back;
  };
  // Back from its restart as it was, or as a loader that tells no serial
  // number or another product number.
  const Case cases[] = {
      {"as it was", "TA-A", "6001"},
      {"without a serial number", "", "6001"},
      {"with another product number", "TA-A", "6015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rack r;
    r.WhileAIsAway([&r, &c] {
      r.nodes.Unplug(kNode0);
      r.nodes.Plug(kNode0, r.dev_b, "1-2", "TA-B");
      r.nodes.Plug(kNode1, r.dev_a, "1-1", c.serial_back, c.product_back);
    });
    EXPECT_EQ(r.Run(), kExitSuccess) << r.err.str();
    EXPECT_EQ(r.ta_a->LoadComCount(), 1);
    EXPECT_TRUE(r.ta_a->Violations().empty()) << r.ta_a->Dump();
    EXPECT_TRUE(r.ta_b->Commands().empty());
    EXPECT_FALSE(r.dev_b.IsOpen());
    const std::vector<std::string> opened = r.nodes.OpenedNodes();
    ASSERT_GE(opened.size(), 3u);
    EXPECT_EQ(opened.front(), kNode0);
    for (std::size_t i = 1; i < opened.size(); ++i) EXPECT_EQ(opened[i], kNode1) << i;
    // The byte trace (and with it the record) tells the TA and the reopen.
    const std::string trace = r.err.str();
    EXPECT_NE(trace.find("port " + kNode0 + ": USB 1-1, 0403:6001, S/N TA-A"), std::string::npos) << trace;
    EXPECT_NE(trace.find("follow USB 1-1, 0403:6001, S/N TA-A: " + kNode1 + " (was " + kNode0 + ")"), std::string::npos) << trace;
  }
}

TEST(CliFollow, OnlyAnotherDeviceWhereItHungEndsAsATaThatDidNotComeBack) {
  struct Case {
    const char* name;
    std::string location, serial;
  };
  const Case cases[] = {
      {"another TA in its USB port", "1-1", "TA-B"},
      {"its serial number in another USB port", "1-7", "TA-A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rack r;
    // A never comes back where the run could take it; another device does.
    r.WhileAIsAway([&r, &c] {
      r.nodes.Unplug(kNode0);
      r.nodes.Plug(kNode0, r.dev_b, c.location, c.serial);
    });
    EXPECT_EQ(r.Run(), kExitFailure);
    EXPECT_NE(r.err.str().find("本器の再起動が確認できません"), std::string::npos) << r.err.str();
    EXPECT_TRUE(r.ta_b->Commands().empty());
    EXPECT_EQ(r.nodes.OpenedNodes(), (std::vector<std::string>{kNode0}));
  }
}

}  // namespace
}  // namespace tav::cli
