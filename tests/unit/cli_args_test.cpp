// The terminal face's command line: what is accepted, and what is a usage
// error (exit status 2) rather than a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/args.h"
#include "os/port_names.h"

namespace tav::cli {
namespace {

using Action = Options::Action;

struct ArgsCase {
  std::string name;
  std::vector<std::string> args;
  Action action;
  // For runs:
  std::string port = "COM1";
  int speed = 115200;
  bool yes = false;
  bool trace = false;
  std::string image;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

// A case that is no run: only the action matters.
ArgsCase Not(std::string name, std::vector<std::string> args, Action action) {
  return ArgsCase{std::move(name), std::move(args), action, "COM1", 115200, false, false, ""};
}

// A port name the system's serial device opens as it is: a path on Linux,
// the \\.\ form on Windows.
std::string Device() { return IsDevicePortName("/dev/pts/4") ? "/dev/pts/4" : "\\\\.\\COM12"; }

// COM10 and above, as Device Manager names them: a port on Windows (opened
// in the \\.\ form), no name on Linux, where only COM1..COM9 are mapped.
ArgsCase ComAbove9(std::string name, std::string given, std::string canonical) {
  if (IsDevicePortName("/dev/pts/4")) return Not(std::move(name), {"--port", std::move(given), "img"}, Action::UsageError);
  return ArgsCase{std::move(name), {"--port", std::move(given), "img"}, Action::Run, std::move(canonical), 115200,
                  false, false, "img"};
}

class CliParseArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CliParseArgs, GivesTheExpectedOptions) {
  const ArgsCase& c = GetParam();
  const Options o = ParseArgs(c.args);
  ASSERT_EQ(o.action, c.action) << o.error;
  if (c.action == Action::UsageError) {
    EXPECT_FALSE(o.error.empty());
    return;
  }
  if (c.action != Action::Run && c.action != Action::Info) return;
  EXPECT_EQ(o.port, c.port);
  EXPECT_EQ(BitsPerSecond(o.speed), c.speed);
  EXPECT_EQ(o.yes, c.yes);
  EXPECT_EQ(o.trace, c.trace);
  EXPECT_EQ(o.image, c.image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliParseArgs,
    ::testing::Values(
        ArgsCase{"DefaultsAreThoseOfTheWindow", {"RM620.bin"}, Action::Run, "COM1", 115200, false, false, "RM620.bin"},
        ArgsCase{"AllOptions",
                 {"--port", "COM3", "--speed", "38400", "--yes", "--trace", "/tmp/RM620.123"},
                 Action::Run, "COM3", 38400, true, true, "/tmp/RM620.123"},
        ArgsCase{"EqualsForms", {"--port=" + Device(), "--speed=115200", "img"}, Action::Run, Device(), 115200,
                 false, false, "img"},
        ArgsCase{"ImageBeforeOptions", {"img", "-y", "--port", "com9"}, Action::Run, "COM9", 115200, true, false,
                 "img"},
        ArgsCase{"LowerCaseComIsTheBoxRow", {"--port", "com2", "img"}, Action::Run, "COM2", 115200, false, false,
                 "img"},
        ArgsCase{"DoubleDashEndsOptions", {"--", "--yes"}, Action::Run, "COM1", 115200, false, false, "--yes"},
        ArgsCase{"InfoAtASpeed", {"--info", "--speed", "38400", "img"}, Action::Info, "COM1", 38400, false, false,
                 "img"},
        Not("InfoWithoutImage", {"--info"}, Action::UsageError),
        Not("Help", {"--help"}, Action::Help),
        Not("ShortHelpDespiteLaterRubbish", {"-h", "--bogus"}, Action::Help),
        Not("Version", {"--version"}, Action::Version),
        Not("NoImage", {}, Action::UsageError),
        Not("OnlyOptions", {"--yes", "--trace"}, Action::UsageError),
        Not("EmptyImage", {""}, Action::UsageError),
        Not("TwoImages", {"a", "b"}, Action::UsageError),
        Not("UnknownOption", {"--force", "img"}, Action::UsageError),
        Not("PortWithoutValue", {"img", "--port"}, Action::UsageError),
        Not("SpeedWithoutValue", {"img", "--speed"}, Action::UsageError),
        ComAbove9("Com10", "COM10", "COM10"),
        ComAbove9("Com12InLowerCase", "com12", "COM12"),
        ComAbove9("Com256", "Com256", "COM256"),
        Not("Com0IsNoPort", {"--port", "COM0", "img"}, Action::UsageError),
        Not("Com1xIsNoPort", {"--port", "COM1x", "img"}, Action::UsageError),
        Not("ComWithALeadingZeroIsNoPort", {"--port", "COM012", "img"}, Action::UsageError),
        Not("ComOfFourDigitsIsNoPort", {"--port", "COM1000", "img"}, Action::UsageError),
        Not("ComAloneIsNoPort", {"--port", "COM", "img"}, Action::UsageError),
        Not("BareDeviceNameIsNoPath", {"--port", "ttyUSB0", "img"}, Action::UsageError),
        Not("EmptyPort", {"--port=", "img"}, Action::UsageError),
        Not("OtherSpeed", {"--speed", "9600", "img"}, Action::UsageError),
        Not("SpeedWithBlank", {"--speed", "38400 ", "img"}, Action::UsageError),
        Not("FlagWithValue", {"--yes=1", "img"}, Action::UsageError),
        ArgsCase{"CheckIsARunThatStopsAtTheVersions", {"--check", "--yes", "--port", "COM4", "img"}, Action::Check,
                 "COM4", 115200, true, false, "img"},
        Not("CheckWithoutImage", {"--check"}, Action::UsageError),
        Not("CheckAndInfo", {"--check", "--info", "img"}, Action::UsageError),
        Not("RestoreWithAnImage", {"--restore-settings", "s.txt", "img"}, Action::UsageError),
        Not("RestoreWithoutFile", {"--restore-settings"}, Action::UsageError),
        Not("RestoreWithEmptyFile", {"--restore-settings="}, Action::UsageError),
        Not("RestoreAndCheck", {"--restore-settings", "s.txt", "--check"}, Action::UsageError),
        Not("SettingsOutWithoutFile", {"img", "--settings-out"}, Action::UsageError),
        Not("SettingsOutOnACheck", {"--check", "--settings-out", "s.txt", "img"}, Action::UsageError),
        Not("SettingsOutOnARestore", {"--restore-settings", "a.txt", "--settings-out", "b.txt"},
            Action::UsageError),
        Not("JsonTakesNoValue", {"--json=1", "img"}, Action::UsageError)),
    [](const auto& info) { return info.param.name; });

// Several ports in one run: --port repeated or --ports A,B,C, in the order
// given; --port once is the one port as it always was; --restore-settings
// pairs each file with the port named after it.
struct PortsCase {
  std::string name;
  std::vector<std::string> args;
  Action action;
  std::vector<std::string> ports = {};
  std::vector<std::string> restore_files = {};
  int jobs = 0;
  Options::AutoPorts auto_ports = Options::AutoPorts::Off;
};

void PrintTo(const PortsCase& c, std::ostream* os) { *os << c.name; }

class CliParsePorts : public ::testing::TestWithParam<PortsCase> {};

TEST_P(CliParsePorts, GivesThePortsInOrder) {
  const PortsCase& c = GetParam();
  const Options o = ParseArgs(c.args);
  ASSERT_EQ(o.action, c.action) << o.error;
  if (c.action == Action::UsageError) {
    EXPECT_FALSE(o.error.empty());
    return;
  }
  EXPECT_EQ(o.ports, c.ports);
  // The first port is the one a single-port run uses.
  EXPECT_EQ(o.port, c.ports.empty() ? "COM1" : c.ports.front());
  EXPECT_EQ(o.restore_files, c.restore_files);
  EXPECT_EQ(o.jobs, c.jobs);
  EXPECT_EQ(o.auto_ports, c.auto_ports);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliParsePorts,
    ::testing::Values(
        PortsCase{"NoPortIsCom1AsEver", {"img"}, Action::Run},
        PortsCase{"OnePort", {"--port", "com3", "img"}, Action::Run, {"COM3"}},
        PortsCase{"PortRepeated", {"--port", "COM2", "--port", Device(), "img"}, Action::Run, {"COM2", Device()}},
        PortsCase{"PortsList", {"--ports", "com1,COM2,com3", "img"}, Action::Run, {"COM1", "COM2", "COM3"}},
        PortsCase{"PortsListAndPortTogether", {"--ports=COM4,COM5", "--port", "COM6", "img"}, Action::Run,
                  {"COM4", "COM5", "COM6"}},
        PortsCase{"Jobs", {"--jobs", "2", "--ports", "COM1,COM2,COM3", "img"}, Action::Run,
                  {"COM1", "COM2", "COM3"}, {}, 2},
        PortsCase{"CheckOnSeveral", {"--check", "--ports", "COM1,COM2", "img"}, Action::Check, {"COM1", "COM2"}},
        PortsCase{"RestoreFilesPairedWithThePortsAfterThem",
                  {"--restore-settings", "a.txt", "--port", "COM1", "--restore-settings=b.txt", "--port", "COM2"},
                  Action::RestoreSettings, {"COM1", "COM2"}, {"a.txt", "b.txt"}},
        // One file and one port in either order: as it always was.
        PortsCase{"RestoreOnePortGivenFirst", {"--port", "COM2", "--restore-settings", "a.txt"},
                  Action::RestoreSettings, {"COM2"}},
        PortsCase{"SamePortTwice", {"--port", "COM2", "--port", "com2", "img"}, Action::UsageError},
        PortsCase{"SamePortTwiceInTheList", {"--ports", "COM2,COM2", "img"}, Action::UsageError},
        PortsCase{"EmptyNameInTheList", {"--ports", "COM1,,COM2", "img"}, Action::UsageError},
        PortsCase{"TrailingComma", {"--ports", "COM1,", "img"}, Action::UsageError},
        PortsCase{"BadNameInTheList", {"--ports", "COM1,ttyUSB0", "img"}, Action::UsageError},
        PortsCase{"PortsWithoutValue", {"img", "--ports"}, Action::UsageError},
        PortsCase{"JobsZero", {"--jobs", "0", "img"}, Action::UsageError},
        PortsCase{"JobsNotANumber", {"--jobs", "two", "img"}, Action::UsageError},
        PortsCase{"JobsNegative", {"--jobs=-1", "img"}, Action::UsageError},
        PortsCase{"JobsWithoutValue", {"img", "--jobs"}, Action::UsageError},
        PortsCase{"SettingsOutOnSeveral", {"--settings-out", "s.txt", "--ports", "COM1,COM2", "img"},
                  Action::UsageError},
        PortsCase{"RestoreOneFileSeveralPorts", {"--restore-settings", "a.txt", "--port", "COM1", "--port", "COM2"},
                  Action::UsageError},
        PortsCase{"RestoreTwoFilesOnePort",
                  {"--restore-settings", "a.txt", "--port", "COM1", "--restore-settings", "b.txt"},
                  Action::UsageError},
        PortsCase{"RestorePortBeforeItsFile",
                  {"--port", "COM1", "--restore-settings", "a.txt", "--port", "COM2", "--restore-settings", "b.txt"},
                  Action::UsageError},
        // auto: the ports the scan finds, filled in once it has.
        PortsCase{"PortAuto", {"--port", "auto", "img"}, Action::Run, {}, {}, 0, Options::AutoPorts::One},
        PortsCase{"PortsAuto", {"--ports=auto", "--jobs", "2", "img"}, Action::Run, {}, {}, 2,
                  Options::AutoPorts::Every},
        PortsCase{"CheckOnPortAuto", {"--check", "--port=auto", "img"}, Action::Check, {}, {}, 0,
                  Options::AutoPorts::One},
        PortsCase{"SettingsOutOnPortAuto", {"--settings-out", "s.txt", "--port", "auto", "img"}, Action::Run, {}, {},
                  0, Options::AutoPorts::One},
        PortsCase{"AutoAndAPort", {"--port", "auto", "--port", "COM2", "img"}, Action::UsageError},
        PortsCase{"APortAndAuto", {"--ports", "COM1,COM2", "--port", "auto", "img"}, Action::UsageError},
        PortsCase{"AutoTwice", {"--port", "auto", "--ports", "auto", "img"}, Action::UsageError},
        PortsCase{"AutoInAList", {"--ports", "COM1,auto", "img"}, Action::UsageError},
        PortsCase{"AutoIsNoSpeed", {"--speed", "auto", "img"}, Action::UsageError},
        PortsCase{"SettingsOutOnPortsAuto", {"--settings-out", "s.txt", "--ports", "auto", "img"}, Action::UsageError},
        PortsCase{"AutoOnARestore", {"--restore-settings", "a.txt", "--port", "auto"}, Action::UsageError},
        PortsCase{"AutoOnInfo", {"--info", "--port", "auto", "img"}, Action::UsageError},
        PortsCase{"AutoOnAScan", {"--scan", "--port", "auto"}, Action::UsageError},
        PortsCase{"AutoWithoutImage", {"--ports", "auto"}, Action::UsageError},
        PortsCase{"RestoreWithAPortsList",
                  {"--restore-settings", "a.txt", "--restore-settings", "b.txt", "--ports", "COM1,COM2"},
                  Action::UsageError}),
    [](const auto& info) { return info.param.name; });

TEST(CliParseArgsModes, TheFilesAndJsonAreKept) {
  Options o = ParseArgs({"--restore-settings=saved.txt", "--port", "COM2", "--json", "--speed", "38400"});
  ASSERT_EQ(o.action, Action::RestoreSettings) << o.error;
  EXPECT_EQ(o.restore_file, "saved.txt");
  EXPECT_EQ(o.port, "COM2");
  EXPECT_EQ(BitsPerSecond(o.speed), 38400);
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.image.empty());
  o = ParseArgs({"--settings-out", "mine.txt", "img"});
  ASSERT_EQ(o.action, Action::Run) << o.error;
  EXPECT_EQ(o.settings_out, "mine.txt");
  EXPECT_FALSE(o.json);
}

TEST(CliHelp, NamesEveryOption) {
  const std::string help = HelpText();
  for (const char* option : {"--port", "--ports", "--jobs", "--speed", "--yes", "--trace", "--json", "--settings-out", "--restore-settings",
                             "--check", "--info", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(CliVersion, IsTheUtilitysOwnVersion) { EXPECT_EQ(VersionText(), "ta-verup-cli 3.01\n"); }

TEST(CliHelp, StartsWithTheUsageLineAndNamesEveryExitStatus) {
  const std::string help = HelpText();
  EXPECT_EQ(help.rfind(UsageLine(), 0), 0u);
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "})
    EXPECT_NE(help.find(status), std::string::npos) << status;
}

}  // namespace
}  // namespace tav::cli
