#include "app/cli/cli_main.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console.h"
#include "app/cli/image_info.h"
#include "app/cli/json_reporter.h"
#include "app/cli/outcome.h"
#include "app/cli/ports.h"
#include "app/cli/rack.h"
#include "app/cli/rack_table.h"
#include "app/cli/recording_reporter.h"
#include "app/cli/session.h"
#include "app/cli/texts.h"
#include "image/settings_file.h"
#include "os/file.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"
#include "record/trace_device.h"

namespace tav::cli {

std::unique_ptr<Reporter> MakeReporter(bool json, Console& human, std::ostream& out) {
  if (json) return std::make_unique<JsonReporter>(human, out);
  return std::make_unique<HumanReporter>(human);
}

namespace {

// An ending before any run, as --json tells it: one object, then the result.
int EndInJson(std::ostream& out, const Json& what, int status) {
  out << JsonLine(what) << "\n" << JsonLine(ResultJson("result", std::nullopt, status)) << "\n" << std::flush;
  return status;
}

// The run's record on `port`, for support; one that cannot be written is
// warned of and the run goes on. A --check changes nothing and leaves no file.
std::unique_ptr<RunRecord> OpenRecord(const Options& options, const std::string& port, Reporter& face) {
  std::unique_ptr<RunRecord> record;
  const bool recorded = options.action != Options::Action::Check;
  const std::string record_folder = !options.record_folder.empty() ? options.record_folder
                                    : options.backup_folder.empty() ? RunRecordFolder()
                                                                    : std::string();
  if (recorded && (!options.record_folder.empty() || options.backup_folder.empty())) {
    try {
      record = std::make_unique<RunRecord>(record_folder, "ta-verup-cli " + std::string(texts::kUtilityVersion), port);
    } catch (const std::exception& e) {
      face.Warning(std::string(kRecordNotKept) + (record_folder.empty() ? "" : record_folder + "\n") + e.what());
    }
  }
  // A write that fails (a full disk) stops the record, never the run: said
  // once, on the face alone.
  if (record) {
    Reporter& warned = face;
    const std::string path = record->Path();
    record->WarnWhenBroken([&warned, path](const std::string& error) {
      warned.Warning(std::string(kRecordNotKept) + path + "\n" + error + "\n" + kUpdateGoesOn);
    });
  }
  return record;
}

void RecordHeader(const Options& options, const std::string& port, const std::string& restore_file,
                  RecordView& record) {
  const bool restore = options.action == Options::Action::RestoreSettings;
  record.Head(restore ? RecordView::Action::RestoreSettings : RecordView::Action::Update, port, options.speed,
              restore ? restore_file : options.image);
}

// How the questions are answered: --yes, else by the user at a terminal,
// else No.
AnswerMode AnswerModeOf(const Options& options, const SystemSide& system) {
  return options.yes ? AnswerMode::Yes : system.in_is_terminal ? AnswerMode::Ask : AnswerMode::NoTerminal;
}

// The bytes to the record, the image's in short, and with --trace every
// one to standard error as well: the device the run talks to.
SerialDevice* Traced(SerialDevice& device, EventLoop& loop, bool trace, Console& console, RunRecord* record,
                     std::optional<TracingDevice>& tracer) {
  if (!trace && !record) return &device;
  TracingDevice::Sink every_byte, in_short;
  if (trace) every_byte = [&console](const std::string& line) { console.Err(line); };
  if (record) in_short = [record](const std::string& line) { record->Trace(line); };
  tracer.emplace(device, [&loop] { return loop.Now(); }, std::move(every_byte), std::move(in_short));
  return &*tracer;
}

}  // namespace

bool AsksForJson(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--json") return true;
    if (TakesValue(a)) ++i;
  }
  return false;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options = ParseArgs(args);
  const bool json = options.json || AsksForJson(args);
  switch (options.action) {
    case Options::Action::Help:
      if (json) return EndInJson(out, {{"event", "help"}, {"text", HelpText()}}, kExitSuccess);
      out << HelpText() << std::flush;
      return kExitSuccess;
    case Options::Action::Version:
      if (json)
        return EndInJson(out, {{"event", "version"}, {"version", texts::kUtilityVersion}, {"text", VersionText()}},
                         kExitSuccess);
      out << VersionText() << std::flush;
      return kExitSuccess;
    case Options::Action::UsageError:
      // People read it on standard error, with --json too.
      err << "ta-verup-cli: " << options.error << "\n"
          << UsageLine() << "\n"
          << kSeeHelp
          << std::flush;
      if (json)
        return EndInJson(out, {{"event", "usage_error"}, {"error", options.error}, {"usage", UsageLine()}}, kExitUsage);
      return kExitUsage;
    case Options::Action::Info: {
      // With --json, people's lines go to standard error.
      Console console(options.json ? err : out, err, false);
      const auto reporter = MakeReporter(options.json, console, out);
      const int status = ShowImageInfo(options.image, BitsPerSecond(options.speed), *reporter);
      reporter->Result(std::nullopt, status);
      return status;
    }
    case Options::Action::ListPorts: return PrintPorts(ListPorts(), json, out, err);
    case Options::Action::Scan:
    case Options::Action::Run:
    case Options::Action::Check:
    case Options::Action::RestoreSettings:
      break;
  }
  return RunUpdate(options, out, err);
}

namespace {

// Every port the system has: --scan without ports asks them, --port auto
// always.
std::vector<std::string> SystemPorts(SystemSide& system) {
  std::vector<std::string> ports;
  for (const PortInfo& p : system.ports()) ports.push_back(PortToOpen(p));
  return ports;
}

enum class ScanEnd { Done, Refused, Stopped };

// The scan as --scan makes it: one port after another held, asked and let
// go before the next, each told to `each` as it ends; with --trace every
// byte on standard error. Ctrl-C and its kin end it at once, the port in
// hand closed. Where no hold can be had no port is asked (said on
// `reporter`).
ScanEnd ScanPorts(const Options& options, SystemSide& system, Console& console, Reporter& reporter,
                  const std::vector<std::string>& ports, const std::function<void(const PortScan&)>& each) {
  std::optional<TracingDevice> tracer;
  SerialDevice* device = &system.device;
  if (options.trace) {
    EventLoop& loop = system.loop;
    tracer.emplace(
        system.device, [&loop] { return loop.Now(); }, [&console](const std::string& line) { console.Err(line); });
    device = &*tracer;
  }
  PortScanner scanner(system.loop, *device, system.locks, system.directory, options.speed);
  const std::shared_ptr<void> interrupts = system.interrupts([&scanner] { scanner.Stop(); });
  for (const std::string& port : ports) {
    const PortScan scan = scanner.Scan(port);
    if (scan.outcome == PortScan::Outcome::Stopped) break;
    // No hold can be had on this system: no port is asked without one.
    if (scan.error && scan.error->kind() == PortErrorKind::NoHold) {
      reporter.Warning(std::string(kScanRefused) + "\n" + scan.error->what() + "\n" + scan.error->detail());
      return ScanEnd::Refused;
    }
    each(scan);
  }
  return scanner.Stopped() ? ScanEnd::Stopped : ScanEnd::Done;
}

// One row of the scan's table: a line, or with --json its object.
void PrintScan(const Options& options, const PortScan& scan, Console& console, std::ostream& out) {
  if (options.json)
    out << ScanJson(scan) << "\n" << std::flush;
  else
    console.Out(ScanLine(scan));
}

int ScanStopped(Reporter& reporter) {
  reporter.Notice(kAbortedNotice);
  reporter.Result(RunResult::Aborted, kExitCancelled);
  return kExitCancelled;
}

// --port auto, --ports auto: the ports where the scan finds a TA the image
// fits, judged as the run judges it, then the run on that port or on each
// of them. None (or, for --port auto, more than one) refuses with the
// scan's table: the user names the port.
int AutoOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system) {
  Console console(options.json ? err : out, err, false);
  const std::unique_ptr<Reporter> reporter = MakeReporter(options.json, console, out);
  const std::optional<ImageHeader> image = ImageAsStartTakesIt(options.image, *reporter);
  if (!image) {
    reporter->Result(std::nullopt, kExitFailure);
    return kExitFailure;
  }
  const std::vector<std::string> ports = SystemPorts(system);
  if (ports.empty()) console.Err(kNoPorts);
  std::vector<PortScan> table;
  std::vector<std::string> fit;
  const ScanEnd end = ScanPorts(options, system, console, *reporter, ports, [&](const PortScan& scan) {
    table.push_back(scan);
    if (scan.outcome == PortScan::Outcome::Identified &&
        UpdateRun::IsCompatible(scan.ta.device_id, scan.ta.version, image->device_id, image->version))
      fit.push_back(scan.port);
  });
  if (end == ScanEnd::Stopped) return ScanStopped(*reporter);
  if (end == ScanEnd::Refused) {
    reporter->Result(std::nullopt, kExitFailure);
    return kExitFailure;
  }
  // Named before the start-up question, or refused with what was found.
  if (options.json) out << AutoPortsJson(fit) << "\n" << std::flush;
  if (fit.empty() || (fit.size() > 1 && options.auto_ports == Options::AutoPorts::One)) {
    for (const PortScan& scan : table) PrintScan(options, scan, console, out);
    reporter->Warning(fit.empty() ? std::string(kAutoNone)
                                  : kAutoSeveral + PortNames(fit) + "\n" + kAutoChoose);
    reporter->Result(std::nullopt, kExitFailure);
    return kExitFailure;
  }
  console.Out(kAutoFound + PortNames(fit));  // with --json, on standard error for people
  Options found = options;
  found.auto_ports = Options::AutoPorts::Off;
  found.ports = fit;
  found.port = fit.front();
  return RunOn(found, out, err, system);
}

}  // namespace

int ScanOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system) {
  Console console(options.json ? err : out, err, false);
  const std::unique_ptr<Reporter> reporter = MakeReporter(options.json, console, out);
  const std::vector<std::string> ports = options.scan_ports.empty() ? SystemPorts(system) : options.scan_ports;
  int status = ports.empty() ? kExitFailure : kExitSuccess;
  if (ports.empty()) console.Err(kNoPorts);
  const ScanEnd end = ScanPorts(options, system, console, *reporter, ports, [&](const PortScan& scan) {
    if (scan.outcome != PortScan::Outcome::Identified) status = kExitFailure;
    PrintScan(options, scan, console, out);
  });
  if (end == ScanEnd::Stopped) return ScanStopped(*reporter);
  if (end == ScanEnd::Refused) status = kExitFailure;
  reporter->Result(std::nullopt, status);
  return status;
}

int RunOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system) {
  if (options.action == Options::Action::Scan) return ScanOn(options, out, err, system);
  if (options.auto_ports != Options::AutoPorts::Off) return AutoOn(options, out, err, system);
  if (options.ports.size() > 1) return RackOn(options, out, err, system);
  // With --json, standard output carries the objects only: prompts and
  // people's lines go to standard error.
  Console console(options.json ? err : out, err, options.json ? false : system.out_is_terminal);
  const std::unique_ptr<Reporter> face = MakeReporter(options.json, console, out);
  Outcome outcome;

  std::unique_ptr<RunRecord> record = OpenRecord(options, options.port, *face);
  std::optional<RecordView> recorded;
  std::optional<RecordingReporter> recording;
  if (record) {
    recorded.emplace(*record, options.image);
    recording.emplace(*face, *recorded);
    RecordHeader(options, options.port, options.restore_file, *recorded);
  }
  Reporter* const reporter = recording ? static_cast<Reporter*>(&*recording) : face.get();

  // A file that is no listing is refused before the port is opened.
  Bytes listing;
  if (options.action == Options::Action::RestoreSettings) {
    try {
      listing = ReadSettingsFile(options.restore_file);
    } catch (const std::exception& e) {
      // The reason names the file.
      reporter->Warning(std::string("ta-verup-cli: ") + e.what());
      reporter->Result(std::nullopt, kExitFailure);
      return kExitFailure;
    }
  }

  std::optional<TracingDevice> tracer;
  SerialDevice* const device = Traced(system.device, system.loop, options.trace, console, record.get(), tracer);
  // The run holds its port from its start to its end, through the closes
  // of the TA's restarts: a second run of ours on it is refused meanwhile.
  // A TA that comes back from a restart under another node is followed there.
  TComPort port(*device, system.locks, system.directory);

  const AnswerMode mode = AnswerModeOf(options, system);
  TerminalUi ui(*reporter, outcome, mode, &system.reader);
  Session session(system.loop, *reporter, outcome, ui);
  const std::shared_ptr<void> interrupts = system.interrupts([&session] { session.Interrupt(); });

  // No single-instance guard here: several TAs may be flashed at once on
  // different ports; each port is held by one run only.
  session.Open(port);
  session.run_state = system.run_state;
  if (system.close_cannot_wait) session.WarnThatACloseCannotWait();
  if (system.endings) system.endings([&session] { session.SessionEnds(); }, [&session] { session.Sleeps(); });
  // The start-up question is about a version update: a restore of the
  // settings alone is none.
  const bool restore = options.action == Options::Action::RestoreSettings;
  if (!restore) session.AskToStart();
  if (options.action == Options::Action::Check) session.CheckOnly();
  if (restore) session.RestoreOnly(listing);
  if (!options.settings_out.empty()) session.KeepSettingsAlsoIn(options.settings_out);
  if (!options.backup_folder.empty()) session.KeepSettingsIn(options.backup_folder);
  if (recorded) recorded->TraceFrom(tracer ? &*tracer : nullptr);
  session.RecordIn(recorded ? &*recorded : nullptr);
  session.Request(options.image, options.port, options.speed);
  const int status = session.Run();
  if (system.endings) system.endings({}, {});
  if (system.run_state) system.run_state(false, false);
  return status;
}

namespace {

// One port of several: its own device, its lines prefixed by its name, its
// record, its run.
struct RackPort {
  // `screen`: the rows on a terminal, this port's among them; none: its
  // lines prefixed by its name.
  RackPort(const std::string& name, std::ostream& out, std::ostream& err, bool json, RackScreen* screen,
           std::size_t row) {
    const std::string prefix = "[" + name + "] ";
    if (screen) {
      out_buf = std::make_unique<ScreenLines>(*screen, out, prefix);
      err_buf = std::make_unique<ScreenLines>(*screen, err, prefix);
    } else {
      out_buf = std::make_unique<PrefixedLines>(out, prefix);
      err_buf = std::make_unique<PrefixedLines>(err, prefix);
    }
    human_out.rdbuf(out_buf.get());
    human_err.rdbuf(err_buf.get());
    console.emplace(json ? human_err : human_out, human_err, false);
    if (screen)
      face = std::make_unique<RowReporter>(*console, *screen, row);
    else
      face = MakeReporter(json, *console, out);
    if (json) static_cast<JsonReporter&>(*face).ForPort(name);
  }
  std::unique_ptr<SerialDevice> device;
  std::unique_ptr<std::streambuf> out_buf, err_buf;
  std::ostream human_out{nullptr}, human_err{nullptr};
  std::optional<Console> console;
  std::unique_ptr<Reporter> face;
  std::unique_ptr<RunRecord> record;
  std::optional<RecordView> recorded;
  std::optional<RecordingReporter> recording;
  std::optional<TracingDevice> tracer;
  std::optional<TComPort> port;
  Outcome outcome;
  std::optional<TerminalUi> ui;
  std::optional<Session> session;
};

}  // namespace

int RackOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system) {
  // On a terminal, one row per port redrawn in place below the other lines.
  std::optional<RackScreen> screen;
  std::optional<ScreenLines> lead_out_buf, lead_err_buf;
  std::ostream lead_out(out.rdbuf()), lead_err(err.rdbuf());
  if (system.out_is_terminal && system.cursor_moves && !options.json) {
    screen.emplace(out, system.columns ? system.columns : [] { return 80; });
    for (const std::string& name : options.ports) screen->rows.push_back(TableRow{name, "", "", -1, "", ""});
    lead_out_buf.emplace(*screen, out, "");
    lead_err_buf.emplace(*screen, err, "");
    lead_out.rdbuf(&*lead_out_buf);
    lead_err.rdbuf(&*lead_err_buf);
  }
  // With --json, standard output carries the objects only.
  Console console(options.json ? lead_err : lead_out, lead_err, false);
  const std::unique_ptr<Reporter> lead_face = MakeReporter(options.json, console, out);
  Reporter& lead = *lead_face;
  Outcome asked;
  const AnswerMode mode = AnswerModeOf(options, system);
  TerminalUi ui(lead, asked, mode, &system.reader);
  Rack rack(system.loop);
  rack.SetJobs(options.jobs);
  const bool check = options.action == Options::Action::Check;
  const bool restore = options.action == Options::Action::RestoreSettings;
  // Every file is read before any port is opened: one that is no listing
  // refuses them all.
  std::vector<Bytes> listings;
  if (restore) {
    bool refused = false;
    for (const std::string& file : options.restore_files) {
      try {
        listings.push_back(ReadSettingsFile(file));
      } catch (const std::exception& e) {
        lead.Warning(std::string("ta-verup-cli: ") + e.what());  // the reason names the file
        refused = true;
      }
    }
    if (refused) {
      lead.Result(std::nullopt, kExitFailure);
      return kExitFailure;
    }
  }
  std::vector<std::unique_ptr<RackPort>> ports;
  for (std::size_t i = 0; i < options.ports.size(); ++i) {
    const std::string& name = options.ports[i];
    ports.push_back(std::make_unique<RackPort>(name, out, err, options.json, screen ? &*screen : nullptr, i));
    RackPort& p = *ports.back();
    // The first port keeps the system's own device.
    p.device = ports.size() == 1 ? nullptr : system.new_device();
    SerialDevice& device = p.device ? *p.device : system.device;
    p.record = OpenRecord(options, name, *p.face);
    if (p.record) {
      p.recorded.emplace(*p.record, options.image);
      p.recording.emplace(*p.face, *p.recorded);
      RecordHeader(options, name, restore ? options.restore_files[i] : std::string(), *p.recorded);
    }
    Reporter& reporter = p.recording ? static_cast<Reporter&>(*p.recording) : *p.face;
    p.port.emplace(*Traced(device, system.loop, options.trace, *p.console, p.record.get(), p.tracer), system.locks,
                   system.directory);
    p.ui.emplace(reporter, p.outcome, mode, &system.reader);
    p.session.emplace(system.loop, reporter, p.outcome, *p.ui);
    rack.Add(
        name, *p.session, p.outcome,
        [&] {
          p.session->Open(*p.port);
          if (check) p.session->CheckOnly();
          if (restore) p.session->RestoreOnly(listings[i]);
          if (!options.backup_folder.empty()) p.session->KeepSettingsIn(options.backup_folder);
          if (p.recorded) p.recorded->TraceFrom(p.tracer ? &*p.tracer : nullptr);
          p.session->RecordIn(p.recorded ? &*p.recorded : nullptr);
          p.session->Request(options.image, name, options.speed);
        },
        p.record ? p.record->Path() : std::string());
  }
  // --check declines each run's versions on its own; a restore asks none.
  if (!check && !restore) rack.ConfirmVersionsOnce([&ui, &options, &out, &screen](const std::vector<VersionRow>& rows) {
    // Programs get the table as an object before the question.
    if (options.json) out << VersionsJson(rows) << "\n" << std::flush;
    if (screen)
      for (const VersionRow& r : rows)
        for (TableRow& t : screen->rows)
          if (t.port == r.port) t.versions = AnsiToUtf8(r.versions.ta) + " → " + AnsiToUtf8(r.versions.image);
    return ui.ConfirmVersionTable(VersionTable(rows));
  });
  const std::shared_ptr<void> interrupts = system.interrupts([&ui, &rack] {
    if (!ui.CancelQuestion()) rack.Interrupt();
  });
  // The start-up question is about a version update.
  if (!check && !restore) {
    RunBox question;
    question.caption = texts::kStartUpCaption;
    question.text = texts::kStartUpQuestion;
    question.icon = BoxIcon::Information;
    if (!ui.AskOkCancel(question)) {
      lead.Result(std::nullopt, kExitCancelled);
      return kExitCancelled;
    }
  }
  // The system hears of the rack as a whole: under way while any run is,
  // Ctrl-C refused while any run would refuse it.
  std::vector<std::pair<bool, bool>> states(ports.size());
  std::pair<bool, bool> told{false, false};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (system.close_cannot_wait) ports[i]->session->WarnThatACloseCannotWait();
    if (!system.run_state) continue;
    ports[i]->session->run_state = [&states, &told, &system, i](bool under_way, bool abort_refused) {
      states[i] = {under_way, abort_refused};
      std::pair<bool, bool> rack{false, false};
      for (const auto& [u, r] : states) rack = {rack.first || u, rack.second || r};
      if (rack == told) return;
      told = rack;
      system.run_state(rack.first, rack.second);
    };
  }
  if (system.endings) system.endings([&rack] { rack.SessionEnds(); }, [&rack] { rack.Sleeps(); });
  if (screen) screen->Redraw();
  const int status = rack.Run();
  if (system.endings) system.endings({}, {});
  if (system.run_state) system.run_state(false, false);
  if (screen) {
    for (std::size_t i = 0; i < rack.Rows().size(); ++i) screen->rows[i].result = ResultWords(rack.Rows()[i]);
    screen->Redraw();
    screen->Release();  // the summary below the rows
  }
  if (options.json) {
    // People read the summary on standard error.
    console.Err(RackSummary(rack.Rows()));
    out << RackResultJson(rack.Rows(), status) << "\n" << std::flush;
  } else {
    console.Out(RackSummary(rack.Rows()));
  }
  return status;
}

}  // namespace tav::cli
