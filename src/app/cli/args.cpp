#include "app/cli/args.h"

#include <optional>
#include <stdexcept>

#include "app/cli/texts.h"
#include "os/port_names.h"
#include "procedure/texts.h"

namespace tav::cli {
namespace {

Options Usage(std::string error) {
  Options o;
  o.action = Options::Action::UsageError;
  o.error = std::move(error);
  return o;
}

// A port as --port takes it: a COM name spelt as the port box does, or a
// device name; empty when it is neither.
std::string PortOperand(const std::string& value) {
  if (const std::string com = CanonicalComName(value); !com.empty()) return com;
  if (IsDevicePortName(value)) return value;  // a device path, opened as it is
  return {};
}

// --port auto, --ports auto: the name of no port (a device's name is a
// path).
constexpr const char* kAuto = "auto";

std::string BadPort(const std::string& value) {
  return Format(kBadPort, {{"value", value}, {"kinds", PortNameKinds()}});
}

// "A,B,C" as --ports takes it, in order.
std::vector<std::string> SplitPorts(const std::string& value) {
  std::vector<std::string> names;
  std::string::size_type from = 0;
  for (;;) {
    const auto comma = value.find(',', from);
    names.push_back(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return names;
    from = comma + 1;
  }
}

// "38400 または 115200": the line's speeds as the texts list them.
std::string SpeedChoices() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kLineSpeeds); ++i) {
    if (i > 0) text += i + 1 == std::size(kLineSpeeds) ? kLastChoiceSeparator : kChoiceSeparator;
    text += std::to_string(BitsPerSecond(kLineSpeeds[i]));
  }
  return text;
}

// --speed's value: one of the line's speeds, written as the help writes it.
std::optional<BaudRate> SpeedOperand(const std::string& value) {
  for (const BaudRate baud : kLineSpeeds)
    if (value == std::to_string(BitsPerSecond(baud))) return baud;
  return std::nullopt;
}

// An entry of the help: `label` ("  -y, --yes"), then `text`'s lines at
// the column where every entry's text starts (the next line's when the
// label reaches it).
std::string HelpEntry(const std::string& label, const std::string& text) {
  constexpr std::size_t kTextColumn = 19;
  const std::string indent(kTextColumn, ' ');
  std::string out = label + (label.size() < kTextColumn ? std::string(kTextColumn - label.size(), ' ') : "\n" + indent);
  std::string::size_type from = 0;
  for (;;) {
    const auto end = text.find('\n', from);
    out += text.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
    if (end == std::string::npos) return out + "\n";
    from = end + 1;
    out += indent;
  }
}

enum class Opt { Port, Ports, Jobs, Speed, Yes, Trace, Json, SettingsOut, RestoreSettings, Check, Info, ListPorts, Scan, Help, Version };

// The usage's lines, one for each way to run the program.
enum Mode : unsigned { kRun = 1u << 0, kCheck = 1u << 1, kRestore = 1u << 2, kInfo = 1u << 3, kListPorts = 1u << 4, kScan = 1u << 5 };
constexpr unsigned kEveryMode = kRun | kCheck | kRestore | kInfo | kListPorts | kScan;

struct OptionRow {
  Opt id;
  const char* name;        // "--speed"
  const char* short_name;  // "-y"; none: nullptr
  std::string value;       // what the usage calls its value ("NAME"); empty: it takes none
  unsigned usage;          // the modes whose usage line shows it
  std::string help;        // its entry in --help
};

// Every option, in the order the usage and the help name them.
const std::vector<OptionRow>& OptionRows() {
  static const std::vector<OptionRow> rows = {
      {Opt::Port, "--port", nullptr, "NAME", kRun | kCheck | kRestore,
       PortNamesHelp() +
           HelpEntry("      --port auto", kHelpPortAuto)},
      {Opt::Ports, "--ports", nullptr, "A,B,C", 0,
       HelpEntry("      --ports A,B,C", kHelpPorts)},
      {Opt::Jobs, "--jobs", nullptr, "N", 0,
       HelpEntry("      --jobs N", kHelpJobs)},
      {Opt::Speed, "--speed", nullptr, [] {
         std::string choices;
         for (const BaudRate baud : kLineSpeeds)
           choices += (choices.empty() ? "" : "|") + std::to_string(BitsPerSecond(baud));
         return choices;
       }(),
       kRun | kCheck | kRestore | kInfo | kScan,
       HelpEntry("  --speed BPS", Format(kHelpSpeed, {{"choices", SpeedChoices()}, {"default", BitsPerSecond(kDefaultBaud)}}))},
      {Opt::Yes, "--yes", "-y", "", kRun | kCheck,
       HelpEntry("  -y, --yes", kHelpYes)},
      {Opt::Trace, "--trace", nullptr, "", kRun,
       HelpEntry("  --trace", kHelpTrace)},
      {Opt::Json, "--json", nullptr, "", kEveryMode,
       HelpEntry("      --json", kHelpJson)},
      {Opt::SettingsOut, "--settings-out", nullptr, "FILE", kRun,
       HelpEntry("      --settings-out FILE", kHelpSettingsOut)},
      {Opt::RestoreSettings, "--restore-settings", nullptr, "FILE", 0,
       HelpEntry("      --restore-settings FILE", kHelpRestoreSettings)},
      {Opt::Check, "--check", nullptr, "", 0,
       HelpEntry("      --check", kHelpCheck)},
      {Opt::Info, "--info", nullptr, "", 0,
       HelpEntry("      --info", kHelpInfo)},
      {Opt::ListPorts, "--list-ports", nullptr, "", 0,
       HelpEntry("      --list-ports", kHelpListPorts)},
      {Opt::Scan, "--scan", nullptr, "", 0,
       HelpEntry("      --scan [PORT...]", kHelpScan)},
      {Opt::Help, "--help", "-h", "", 0, HelpEntry("  -h, --help", kHelpHelp)},
      {Opt::Version, "--version", nullptr, "", 0, HelpEntry("      --version", kHelpVersion)},
  };
  return rows;
}

// The option `arg` names, long or short; none when it names none.
const OptionRow* FindOption(const std::string& arg) {
  for (const OptionRow& row : OptionRows())
    if (arg == row.name || (row.short_name != nullptr && arg == row.short_name)) return &row;
  return nullptr;
}

const OptionRow& RowOf(Opt id) {
  for (const OptionRow& row : OptionRows())
    if (row.id == id) return row;
  throw std::logic_error("an option without a row");
}

// The usage's lines in order: the option that chooses the mode (none: an
// update), and what follows the options.
struct ModeRow {
  Mode mode;
  std::optional<Opt> chosen_by;
  const char* operands;
};
constexpr ModeRow kModes[] = {
    {kRun, std::nullopt, "IMAGE"},  {kCheck, Opt::Check, "IMAGE"}, {kRestore, Opt::RestoreSettings, ""},
    {kInfo, Opt::Info, "IMAGE"},    {kListPorts, Opt::ListPorts, ""}, {kScan, Opt::Scan, "[PORT...]"},
};

}  // namespace

bool TakesValue(const std::string& arg) {
  const OptionRow* row = FindOption(arg);
  return row != nullptr && !row->value.empty();
}

Options ParseArgs(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> operands;
  bool options_done = false;
  bool info = false;
  bool check = false;
  bool restore = false;
  bool list_ports = false;
  bool scan = false;
  bool port_given = false;
  // --restore-settings FILE --port A --restore-settings FILE2 --port B: each
  // file goes with the port named after it. Any other mix with several
  // ports is refused rather than guessed at.
  std::vector<std::string> restore_files;
  bool pairs_broken = false;
  bool ports_list = false;  // --ports was given
  bool auto_mixed = false;  // auto given twice
  auto add_port = [&](const std::string& port) {
    if (!restore_files.empty() && restore_files.size() != o.ports.size() + 1) pairs_broken = true;
    o.ports.push_back(port);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // "--name=value", or "--name value" for an option that takes one.
    std::string name = a;
    std::string value;
    bool has_value = false;
    if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    const OptionRow* row = FindOption(name);
    if (row != nullptr && !row->value.empty()) {
      if (!has_value) {
        if (i + 1 >= args.size()) return Usage(Format(kNeedsValue, {{"option", name}}));
        value = args[++i];
      }
      switch (row->id) {
        case Opt::RestoreSettings:
        case Opt::SettingsOut:
          if (value.empty()) return Usage(Format(kEmptyFileName, {{"option", name}}));
          if (row->id == Opt::RestoreSettings) {
            restore = true;
            o.restore_file = value;
            if (restore_files.size() != o.ports.size()) pairs_broken = true;
            restore_files.push_back(value);
          } else {
            o.settings_out = value;
          }
          break;
        case Opt::Port:
        case Opt::Ports:
          if (value == kAuto) {
            if (o.auto_ports != Options::AutoPorts::Off) auto_mixed = true;
            o.auto_ports = row->id == Opt::Port ? Options::AutoPorts::One : Options::AutoPorts::Every;
          } else if (row->id == Opt::Port) {
            const std::string port = PortOperand(value);
            if (port.empty()) return Usage(BadPort(value));
            add_port(port);
          } else {
            for (const std::string& each : SplitPorts(value)) {
              const std::string port = PortOperand(each);
              if (port.empty()) return Usage(BadPort(each));
              add_port(port);
            }
            ports_list = true;
          }
          port_given = true;
          break;
        case Opt::Jobs: {
          int n = 0;
          for (const char c : value) {
            if (c < '0' || c > '9' || n > 9999) {
              n = 0;
              break;
            }
            n = n * 10 + (c - '0');
          }
          if (n < 1) return Usage(Format(kBadJobs, {{"value", value}}));
          o.jobs = n;
          break;
        }
        case Opt::Speed: {
          const std::optional<BaudRate> speed = SpeedOperand(value);
          if (!speed) return Usage(Format(kBadSpeed, {{"value", value}, {"choices", SpeedChoices()}}));
          o.speed = *speed;
          break;
        }
        default: break;  // the options that take none
      }
      continue;
    }
    if (has_value) return Usage(Format(kTakesNoValue, {{"option", name}}));
    if (row == nullptr) return Usage(Format(kUnknownOption, {{"option", a}}));
    switch (row->id) {
      case Opt::Yes: o.yes = true; break;
      case Opt::Trace: o.trace = true; break;
      case Opt::Info: info = true; break;
      case Opt::Check: check = true; break;
      case Opt::ListPorts: list_ports = true; break;
      case Opt::Scan: scan = true; break;
      case Opt::Json: o.json = true; break;
      case Opt::Help: {
        Options h;
        h.action = Options::Action::Help;
        return h;
      }
      case Opt::Version: {
        Options v;
        v.action = Options::Action::Version;
        return v;
      }
      default: break;  // the options above that take a value
    }
  }
  if (o.auto_ports != Options::AutoPorts::Off) {
    if (auto_mixed || !o.ports.empty())
      return Usage(kAutoWithOtherPorts);
    if (restore || info)
      return Usage(Format(kAutoNotFor, {{"option", restore ? "--restore-settings" : "--info"}}));
    if (o.auto_ports == Options::AutoPorts::Every && !o.settings_out.empty())
      return Usage(kSettingsOutOnePort);
  }
  if (!o.ports.empty()) o.port = o.ports.front();
  for (std::size_t i = 0; i < o.ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (o.ports[i] == o.ports[j]) return Usage(Format(kPortTwice, {{"port", o.ports[i]}}));
  if (int(info) + int(check) + int(restore) + int(list_ports) + int(scan) > 1)
    return Usage(kOneMode);
  if (!o.settings_out.empty() && (info || check || restore || list_ports || scan))
    return Usage(kSettingsOutUpdateOnly);
  if (list_ports) {
    if (!operands.empty()) return Usage(kListPortsNoOperands);
    if (port_given) return Usage(kListPortsNoPort);
    o.action = Options::Action::ListPorts;
    return o;
  }
  if (scan) {
    if (port_given) return Usage(kScanPortsAsOperands);
    for (const std::string& operand : operands) {
      const std::string port = PortOperand(operand);
      if (port.empty()) return Usage(BadPort(operand));
      o.scan_ports.push_back(port);
    }
    o.action = Options::Action::Scan;
    return o;
  }
  if (o.ports.size() > 1 && !o.settings_out.empty())
    return Usage(kSettingsOutOnePort);
  if (restore) {
    if (!operands.empty()) return Usage(kRestoreNoImage);
    if (o.ports.size() > 1 || restore_files.size() > 1) {
      // One file per port, each given before its port.
      if (ports_list || pairs_broken || restore_files.size() != o.ports.size())
        return Usage(kRestorePerPort);
      o.restore_files = restore_files;
    }
    o.action = Options::Action::RestoreSettings;
    return o;
  }
  if (operands.empty()) return Usage(kImageMissing);
  if (operands.size() > 1) return Usage(kImageTwice);
  if (operands[0].empty()) return Usage(kImageNameEmpty);
  o.image = operands[0];
  if (info) o.action = Options::Action::Info;
  if (check) o.action = Options::Action::Check;
  return o;
}

std::string UsageLine() {
  // Each mode's line from its options in the table's order, filled to
  // kWidth columns and continued under the first option.
  constexpr std::size_t kWidth = 100;
  const std::string program = "ta-verup-cli";
  const std::size_t first_column = 7 + program.size() + 1;  // after "       ta-verup-cli "
  std::string usage;
  for (const ModeRow& mode : kModes) {
    std::vector<std::string> words;
    auto spelt = [](const OptionRow& row) { return std::string(row.name) + (row.value.empty() ? "" : " " + row.value); };
    if (mode.chosen_by) words.push_back(spelt(RowOf(*mode.chosen_by)));
    for (const OptionRow& row : OptionRows())
      if ((row.usage & mode.mode) != 0) words.push_back("[" + spelt(row) + "]");
    if (*mode.operands != '\0') words.emplace_back(mode.operands);
    usage += (usage.empty() ? kUsageHead : "\n       ") + program;
    std::size_t column = first_column - 1;
    for (const std::string& word : words) {
      if (column + 1 + word.size() > kWidth) {
        usage += "\n" + std::string(first_column, ' ');
        column = first_column;
      } else {
        usage += ' ';
        ++column;
      }
      usage += word;
      column += word.size();
    }
  }
  return usage;
}

std::string HelpText() {
  std::string options;
  for (const OptionRow& row : OptionRows()) options += row.help;
  return Format(kHelp, {{"usage", UsageLine()}, {"options", options}, {"interrupts", InterruptHelp()}});
}

std::string VersionText() { return std::string("ta-verup-cli ") + texts::kUtilityVersion + "\n"; }

}  // namespace tav::cli
