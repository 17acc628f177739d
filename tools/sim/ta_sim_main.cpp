// ta-sim: the simulated TA on a pseudo-terminal, in real time.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/pty_line.h"
#include "sim/ta_model.h"
#include "sim/usb_tree.h"
#ifdef TAV_SIM_USB_CABLE
#include "sim/usb_cable.h"
#endif

namespace {

using namespace tav::sim;

volatile std::sig_atomic_t g_stop = 0;
// The line whose loop a signal wakes.
PtyLine* g_pty = nullptr;
#ifdef TAV_SIM_USB_CABLE
UsbCable* g_cable = nullptr;
#endif

void OnSignal(int) {
  g_stop = 1;
  if (g_pty) g_pty->Wake();
#ifdef TAV_SIM_USB_CABLE
  if (g_cable) g_cable->Wake();
#endif
}

const char* kHelp = R"(usage: ta-sim [options]

Plays the TA on a pseudo-terminal whose slave side is published as a
symbolic link. Open that path as the port (a path as port name, or
TA_VERUP_COMn=PATH). Ctrl-C ends it and removes the link.

The line
  --link PATH            the link to the slave side
                         (default $XDG_RUNTIME_DIR/ta-sim/ttyTA, else /tmp/ta-sim-UID/ttyTA)
  --pace                 take the host's bytes no faster than the line carries them
  --baud N               line speed for --pace (default 115200); with --usb the
                         TA's own speed: bytes the host sends at another are noise

A USB device in a tree of its own (instead of --link): the programs see it
with TA_VERUP_SYS_ROOT=ROOT/sys TA_VERUP_DEV_ROOT=ROOT/dev; each time it
comes back it takes the lowest node free then (ROOT/dev/ttyUSB0, ...)
  --usb-tree ROOT        publish there
  --usb-port PATH        its USB path, bus and hub ports (default 1-1)
  --usb-serial TEXT      its serial number (default none; with --usb TA000001)
  --usb-ids VID:PID      its vendor and product (default 0403:6001)
  --usb-acm              a USB modem (ttyACMn) rather than an adapter

A USB cable to a virtual machine instead: its drivers see an FTDI FT232R
adapter with the serial number of --usb-serial
  --usb SOCKET           the unix socket of QEMU's usb-redir chardev
                         (-chardev socket,id=X,path=SOCKET,server=on,wait=off
                          -device usb-redir,chardev=X); paced at the speed the
                         host sets, CTS holding its data under RTS/CTS
  --chip-buffer N        bytes the adapter's chip takes ahead of the line
                         (default 0: a transfer ends as its last byte leaves;
                         a real FT232R has 128)
  --usb-log FILE         every USB request and transfer with its time

The TA
  --areas 1|2            firmware areas (default 2; 2 answers "AT%MLR" and restarts)
  --product CODE         product code in the identification ("620"; or "597")
  --id ID                device ID (default RM620)
  --version V            version before the update (default 1.00)
  --version-suffix TEXT  the rest of the version line (default " 2023/04/01")
  --new-version V        version after a good load (default: the one stamped
                         in the payload by ta-mkimage, else --version)
  --listing FILE         the settings listing, bytes as in FILE
  --listing-text TEXT    the settings listing, with \r \n \\ \xHH escapes
  --identity-text TEXT   the whole identification text, with escapes
  --power-on-modes EQV   e.g. E1Q0V1 (the default), E0Q0V1
  --no-sum-check         accept a payload whose last 4 bytes are not the sum
  --address HEX          refuse (LOADERR) a load to another address

Timing (milliseconds)
  --restart usb|uart     usb: the link and terminal vanish and come back
                         (default); uart: the terminal stays, the TA is mute
  --restart-time MS      down for this long (default 5000)
  --restart-delay MS     from the OK of "AT%MLR" or from LOADCOM to going down (300)
  --erase-time MS        second "Y" to "COM" (default 4000)
  --stars N              progress stars during the erase (default 7)
  --reply-delay MS       end of a command to its reply (default 20)
  --verdict-delay MS     last payload byte to the verdict (default 300)

Faults
  --fault STEP:KIND[:ARG...][,nth=N][,count=N][,match=TEXT]
      STEP: mode-init identify version settings mlr mode-after-mlr
            update-request first-y erase verdict mode-after-load
            version-after-load restore other
      KIND: silence | error | refuse | garbage | nuls | replace:TEXT |
            split:AT[:GAP_MS] | trickle[:GAP_MS] | oversize:N |
            chatter[:EVERY_MS[:FOR_MS[:TEXT]]] | late:MS
      nth: first occurrence hit (1); count: how many (1; 0 = all);
      match: only commands containing TEXT count. Repeatable.
      e.g. --fault verdict:split:5:300  --fault restore:error,match=AT&W
           --fault settings:oversize:10100  --fault restore:chatter:400:0
  --vanish-at BYTE[:MS]  the terminal vanishes after BYTE payload bytes
                         (back after MS; never without)
  --line-event KIND:WHEN[:MS]
      KIND: cts-off dsr-off dcd-on ring-on vanish; WHEN: a number of payload
      bytes, or a STEP as above (as its command is taken); back after MS,
      never without. e.g. --line-event cts-off:20000:2000
           --line-event dsr-off:first-y

Records
  --transcript FILE      every byte each way with its time, one line a piece:
                         SECONDS H> "escaped"  (host to TA)
                         SECONDS T> "escaped"  (TA to host)
                         SECONDS -- note
  --payload-out FILE     the payload bytes received, written when complete
                         (and at the end, when a load was cut short)
At the end it prints how the TA was left: "ta-sim: state STATE, version V,
erased|not erased" (STATE: command, prompt, confirm-erase, erasing,
await-header, loading, verifying, loader-failed, loader-idle, restarting,
gone).
  --help                 this text
)";

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == '0') out += '\0';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) parts.push_back(cur), cur.clear();
    else cur += c;
  }
  parts.push_back(cur);
  return parts;
}

Micros MsArg(const std::string& s) { return Micros(std::stoll(s) * 1000); }

Step ParseStep(const std::string& name) {
  for (int i = 0; i <= static_cast<int>(Step::Other); ++i)
    if (name == StepName(static_cast<Step>(i))) return static_cast<Step>(i);
  throw std::invalid_argument("unknown step: " + name);
}

std::pair<Step, Fault> ParseFault(const std::string& fault_spec) {
  const std::size_t comma = fault_spec.find(',');
  const std::vector<std::string> head = Split(fault_spec.substr(0, comma), ':');
  if (head.size() < 2) throw std::invalid_argument("fault needs STEP:KIND: " + fault_spec);
  const Step step = ParseStep(head[0]);
  const std::string& kind = head[1];
  auto arg = [&](std::size_t i) -> const std::string* { return i < head.size() ? &head[i] : nullptr; };
  Fault f;
  if (kind == "silence") f = Fault::Silence();
  else if (kind == "error") f = Fault::Error();
  else if (kind == "refuse") f = Fault::Refuse();
  else if (kind == "garbage") f = Fault::Garbage();
  else if (kind == "nuls") f = Fault::Nuls();
  else if (kind == "replace") {
    std::string text;
    for (std::size_t i = 2; i < head.size(); ++i) text += (i > 2 ? ":" : "") + head[i];
    f = Fault::Replace(Unescape(text));
  } else if (kind == "split") {
    if (!arg(2)) throw std::invalid_argument("split needs AT: " + fault_spec);
    f = arg(3) ? Fault::SplitAt(std::stoul(*arg(2)), MsArg(*arg(3))) : Fault::SplitAt(std::stoul(*arg(2)));
  } else if (kind == "trickle") {
    f = arg(2) ? Fault::Trickle(MsArg(*arg(2))) : Fault::Trickle();
  } else if (kind == "oversize") {
    if (!arg(2)) throw std::invalid_argument("oversize needs N: " + fault_spec);
    f = Fault::Oversize(std::stoul(*arg(2)));
  } else if (kind == "chatter") {
    f = Fault::Chatter(arg(2) ? MsArg(*arg(2)) : Micros(500'000), arg(3) ? MsArg(*arg(3)) : Micros(0),
                       arg(4) ? Unescape(*arg(4)) : std::string("."));
  } else if (kind == "late") {
    if (!arg(2)) throw std::invalid_argument("late needs MS: " + fault_spec);
    f = Fault::Late(MsArg(*arg(2)));
  } else {
    throw std::invalid_argument("unknown fault kind: " + kind);
  }
  if (comma != std::string::npos) {
    for (const std::string& opt : Split(fault_spec.substr(comma + 1), ',')) {
      const std::size_t eq = opt.find('=');
      const std::string key = opt.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : opt.substr(eq + 1);
      if (key == "nth") f.Nth(std::stoi(value));
      else if (key == "count") f.Count(std::stoi(value));
      else if (key == "match") f.Matching(Unescape(value));
      else throw std::invalid_argument("unknown fault option: " + key);
    }
  }
  return {step, f};
}

LineEvent ParseLineEvent(const std::string& text) {
  const std::vector<std::string> v = Split(text, ':');
  if (v.size() < 2 || v.size() > 3) throw std::invalid_argument("--line-event takes KIND:WHEN[:MS]: " + text);
  LineEvent e;
  using K = LineEvent::Kind;
  const std::pair<const char*, K> kinds[] = {
      {"cts-off", K::CtsOff}, {"dsr-off", K::DsrOff}, {"dcd-on", K::DcdOn}, {"ring-on", K::RingOn}, {"vanish", K::Vanish}};
  const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return v[0] == k.first; });
  if (kind == std::end(kinds)) throw std::invalid_argument("unknown line event: " + v[0]);
  e.kind = kind->second;
  if (!v[1].empty() && std::all_of(v[1].begin(), v[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
    e.at_payload_byte = std::stoul(v[1]);
  else
    e.at_step = ParseStep(v[1]);
  if (v.size() == 3) e.duration = MsArg(v[2]);
  return e;
}

std::string DefaultLink() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/ta-sim/ttyTA";
  return "/tmp/ta-sim-" + std::to_string(getuid()) + "/ttyTA";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  TaConfig cfg;
  std::string link = DefaultLink();
  std::string transcript_path, payload_path;
  bool pace = false;
  int baud = 115200;
  std::string usb_root;
  UsbDeviceFacts usb;
  std::string usb_socket, usb_log_path;
  std::size_t chip_buffer = 0;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string opt = args[i];
      std::string value;
      bool has_value = false;
      if (const std::size_t eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = opt.substr(eq + 1), opt = opt.substr(0, eq), has_value = true;
      }
      auto next = [&]() -> std::string {
        if (has_value) return value;
        if (i + 1 >= args.size()) throw std::invalid_argument(opt + " needs a value");
        return args[++i];
      };
      if (opt == "--help" || opt == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (opt == "--link") link = next();
      else if (opt == "--pace") pace = true;
      else if (opt == "--usb-tree") usb_root = next();
      else if (opt == "--usb-port") usb.port = next();
      else if (opt == "--usb-serial") usb.serial = next();
      else if (opt == "--usb-acm") usb.acm = true;
      else if (opt == "--usb-ids") {
        const std::vector<std::string> ids = Split(next(), ':');
        if (ids.size() != 2) throw std::invalid_argument("--usb-ids takes VID:PID");
        usb.vendor = ids[0];
        usb.product = ids[1];
      }
      else if (opt == "--baud") baud = std::stoi(next());
      else if (opt == "--areas") {
        const std::string v = next();
        if (v != "1" && v != "2") throw std::invalid_argument("--areas takes 1 or 2");
        cfg.areas = v == "1" ? FirmwareAreas::One : FirmwareAreas::Two;
      } else if (opt == "--product") cfg.product_code = next();
      else if (opt == "--id") cfg.device_id = next();
      else if (opt == "--version") cfg.version = next();
      else if (opt == "--version-suffix") cfg.version_suffix = Unescape(next());
      else if (opt == "--new-version") cfg.new_version = next();
      else if (opt == "--listing") {
        const std::string path = next();
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::invalid_argument("cannot read " + path);
        std::ostringstream ss;
        ss << in.rdbuf();
        cfg.settings_listing = ss.str();
      } else if (opt == "--listing-text") cfg.settings_listing = Unescape(next());
      else if (opt == "--identity-text") cfg.identity_text = Unescape(next());
      else if (opt == "--power-on-modes") {
        const std::string v = next();
        for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
          const bool on = v[k + 1] != '0';
          if (v[k] == 'E') cfg.power_on_modes.echo = on;
          else if (v[k] == 'Q') cfg.power_on_modes.quiet = on;
          else if (v[k] == 'V') cfg.power_on_modes.verbose = on;
          else throw std::invalid_argument("--power-on-modes takes E, Q and V digits");
        }
      } else if (opt == "--no-sum-check") cfg.verify_sum = false;
      else if (opt == "--address") cfg.expected_address = static_cast<std::uint32_t>(std::stoul(next(), nullptr, 16));
      else if (opt == "--restart") {
        const std::string v = next();
        if (v != "usb" && v != "uart") throw std::invalid_argument("--restart takes usb or uart");
        cfg.restart_kind = v == "usb" ? RestartKind::Usb : RestartKind::Uart;
      } else if (opt == "--restart-time") cfg.restart_time = MsArg(next());
      else if (opt == "--restart-delay") cfg.restart_delay = MsArg(next());
      else if (opt == "--erase-time") cfg.erase_time = MsArg(next());
      else if (opt == "--stars") cfg.erase_stars = std::stoi(next());
      else if (opt == "--reply-delay") cfg.reply_delay = MsArg(next());
      else if (opt == "--verdict-delay") cfg.verdict_delay = MsArg(next());
      else if (opt == "--fault") {
        auto [step, fault] = ParseFault(next());
        cfg.Fail(step, fault);
      } else if (opt == "--vanish-at") cfg.On(ParseLineEvent("vanish:" + next()));
      else if (opt == "--line-event") cfg.On(ParseLineEvent(next()));
      else if (opt == "--usb") usb_socket = next();
      else if (opt == "--chip-buffer") chip_buffer = std::stoul(next());
      else if (opt == "--usb-log") usb_log_path = next();
      else if (opt == "--transcript") transcript_path = next();
      else if (opt == "--payload-out") payload_path = next();
      else throw std::invalid_argument("unknown option " + opt + " (see --help)");
    }
  } catch (const std::exception& e) {
    std::cerr << "ta-sim: " << e.what() << "\n";
    return 2;
  }

#ifndef TAV_SIM_USB_CABLE
  if (!usb_socket.empty()) {
    std::cerr << "ta-sim: built without the USB cable (libusbredirparser-dev was missing)\n";
    return 2;
  }
#endif

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::FILE* transcript = nullptr;
  std::FILE* usb_log = nullptr;
  for (auto [path, file] : {std::pair{&transcript_path, &transcript}, std::pair{&usb_log_path, &usb_log}}) {
    if (path->empty()) continue;
    *file = std::fopen(path->c_str(), "w");
    if (!*file) {
      std::cerr << "ta-sim: cannot write " << *path << ": " << std::strerror(errno) << "\n";
      return 2;
    }
    std::setvbuf(*file, nullptr, _IOLBF, 0);
  }

  int status = 0;
  try {
    auto news = [](const std::string& text) { std::printf("ta-sim: %s\n", text.c_str()); };
    // Before the line, which withdraws from it as it goes.
    std::optional<UsbTree> tree;
    std::unique_ptr<PtyLine> pty;
#ifdef TAV_SIM_USB_CABLE
    std::unique_ptr<UsbCable> cable;
    if (!usb_socket.empty()) {
      cable = std::make_unique<UsbCable>(
          UsbCableOptions{usb_socket, usb.serial.empty() ? "TA000001" : usb.serial, chip_buffer, baud, usb_log});
      cable->SetOnNews(news);
    }
    TaLine& line = cable ? static_cast<TaLine&>(*cable) : *(pty = std::make_unique<PtyLine>(link, pace ? baud : 0));
#else
    TaLine& line = *(pty = std::make_unique<PtyLine>(link, pace ? baud : 0));
#endif
    if (pty) {
      if (!usb_root.empty()) tree.emplace(usb_root, usb);
      if (tree) pty->PublishIn(&*tree);
      pty->SetOnNews(news);
    }
    TaModel model(line, cfg);
    bool payload_written = false;
    if (transcript) {
      model.SetOnTranscript([transcript](const TranscriptEntry& e) {
        const char* tag = e.dir == Dir::ToTa ? "H>" : e.dir == Dir::FromTa ? "T>" : "--";
        if (e.dir == Dir::Event)
          std::fprintf(transcript, "%.6f %s %s\n", static_cast<double>(e.time.count()) / 1e6, tag, e.bytes.c_str());
        else
          std::fprintf(transcript, "%.6f %s \"%s\"\n", static_cast<double>(e.time.count()) / 1e6, tag,
                       EscapeBytes(e.bytes).c_str());
        std::fflush(transcript);
      });
    }
    if (!payload_path.empty()) {
      model.SetOnPayload([&](const std::string& payload) {
        WriteFile(payload_path, payload);
        payload_written = true;
      });
    }

    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

#ifdef TAV_SIM_USB_CABLE
    if (cable) {
      g_cable = cable.get();
      cable->Start();
      cable->Run(model, g_stop);
      g_cable = nullptr;
    }
#endif
    if (pty) {
      g_pty = pty.get();
      pty->Start();
      pty->Run(model, g_stop);
      g_pty = nullptr;
    }
    if (!payload_path.empty() && !payload_written && model.PayloadBytesReceived() > 0)
      WriteFile(payload_path, model.Payload());
    // The TA as it was left, for whoever drove it.
    std::printf("ta-sim: stopped (%d commands, %d LOADCOM, %d LOADERR)\n", static_cast<int>(model.Commands().size()),
                model.LoadComCount(), model.LoadErrCount());
    std::printf("ta-sim: state %s, version %s, %s\n", StateName(model.State()), model.Version().c_str(),
                model.Erased() ? "erased" : "not erased");
  } catch (const std::exception& e) {
    std::cerr << "ta-sim: " << e.what() << "\n";
    status = 1;
  }
  if (transcript) std::fclose(transcript);
  if (usb_log) std::fclose(usb_log);
  return status;
}
