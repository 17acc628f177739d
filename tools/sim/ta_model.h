// The device model of the TA: its command mode, its update-mode loader and
// its restarts, with faults on demand and a transcript of the line.
//
// The model is written against TaLine (a line to the host plus a clock), so
// the same model runs in-process on virtual time (sim/in_process_ta.h) and
// standalone on a pseudo-terminal in real time (the ta-sim program). It
// deliberately shares no code with the utility: it has its own command
// parser, its own reply texts and its own image arithmetic, so a bug on one
// side cannot hide behind the same bug on the other.
//
// What the TA answers (V1 framing shown; E, Q and V are honoured as set):
//   "ATE0Q0V1\Q3\r", "ATE0Q0V1\r"  modes set, "\r\nOK\r\n"
//   "ATI3\I1\r"     "\r\nProduct: ISDN TA 620\r\nFirm area : 1\r\n\r\nID: RM620\r\n"
//                   then OK ("Firm area : 0" on a TA with one area)
//   "AT\I\r"        "\r\n1.00 2023/04/01\r\n\r\nOK\r\n" (25 bytes; the version
//                   is bytes 2..5)
//   "AT&Vset\r"     the settings listing exactly as configured (it starts
//                   with its first command line, so the E, Q and V digits of
//                   the default sit at bytes 3, 7 and 9), then OK
//   "AT%MLR\r"      two areas: OK, then a restart; one area: ERROR
//   "AT&Vlup\r"     (a leading "\r" is an empty line and ignored) one piece
//                   "\r\nVersion up? Y/N\r\n\r\nOK\r\n"; a TA with two areas
//                   answers it only after the restart that "AT%MLR\r" began,
//                   and ERROR before
//   "Y" (prompt)    one piece "\r\nRM620\r\nErase? Y/N\r\n"
//   "N" (prompt)    OK, back to command mode
//   "Y" (again)     the erase: "*" pieces spread over erase_time, then
//                   "\r\nCOM\r\n"
//   "N" (again)     nothing: the loader idles, nothing erased, deaf until
//                   the TA is switched off and on
//   header+payload  0x41, 4 address bytes, 4 size bytes (big-endian), CR;
//                   then exactly size + 4 payload bytes; the last 4 are the
//                   32-bit sum of the others, most significant byte first
//                   (sim/image_maker.h writes images that way). Then
//                   "\r\nLOADCOM\r\n" and a restart into the new version, or
//                   "\r\nLOADERR\r\n" when the header is malformed, the sum
//                   does not add up, the address is not the expected one, or
//                   a fault says so.
//   a line of the settings listing played back (E, Q and V digits may
//   differ; its modes are applied), "AT&W\r", "AT\T99\r", "AT\r", and
//   plain mode settings such as "ATE1\r" or "ATV0Q0\r": OK
//   anything else: ERROR. Text before "AT" on a line is ignored (so a LF
//   left at the start of a played-back line does no harm).
// After power-on and every restart the modes are TaConfig::power_on_modes
// (E1Q0V1 by default: the command that sets E0 is itself still echoed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::sim {

using Micros = std::chrono::microseconds;
using namespace std::chrono_literals;

// Modem lines the TA drives towards the host (same bits as tav::ComSignal).
enum ModemLine : unsigned {
  kCts = 1u << 0,
  kDsr = 1u << 1,
  kRing = 1u << 2,
  kDcd = 1u << 3,
};

// The line to the host and the clock. The model calls these; the host side
// calls TaModel::Receive, HostOpened and HostClosed.
class TaLine {
 public:
  virtual ~TaLine() = default;
  virtual Micros Now() const = 0;
  // Runs `fn` after `delay` on the model's own thread of time.
  virtual void After(Micros delay, std::function<void()> fn) = 0;
  // One piece towards the host (the host may still read it in several).
  virtual void Send(std::string_view bytes) = 0;
  virtual void SetModemLines(unsigned lines) = 0;
  // false: the device is gone (a USB port vanishing); true: back again.
  virtual void SetPresent(bool present) = 0;
};

// Which exchange a fault applies to.
enum class Step {
  ModeInit,          // "ATE0Q0V1\Q3\r"
  Identify,          // "ATI3\I1\r"
  VersionQuery,      // "AT\I\r" before a good load
  Settings,          // "AT&Vset\r"
  Mlr,               // "AT%MLR\r"
  ModeAfterMlr,      // "ATE0Q0V1\r" after the restart begun by "AT%MLR\r"
  UpdateRequest,     // "AT&Vlup\r" / "\rAT&Vlup\r"
  FirstY,            // the answer to the prompt; reply holds the device ID
  Erase,             // the second "Y": stars and "COM" (faults hit the "COM" piece)
  Verdict,           // "LOADCOM" / "LOADERR" (Error or Refuse gives LOADERR)
  ModeAfterLoad,     // "ATE0Q0V1\r" after the restart that follows LOADCOM
  VersionAfterLoad,  // "AT\I\r" after a good load
  Restore,           // each played-back line, "AT&W\r" and "AT\T99\r" included
  Other,             // any other command ("AT\r", "ATE0Q0V1\r" elsewhere, unknown ones)
};
const char* StepName(Step step);

// How a reply goes wrong. Built with the named constructors; chain Nth,
// Count and Matching to pick which occurrences of the step it hits.
struct Fault {
  enum class Kind {
    Silence,    // no reply at all
    Error,      // the error result instead ("LOADERR" for the verdict); the
                // command then has no effect (no restart, no prompt, no erase)
    Garbage,    // bytes that are no reply
    Replace,    // `text` instead of the reply
    Split,      // the last piece in two at byte `at`, the rest `gap` later
    Trickle,    // every byte of the reply as a piece of its own, `gap` apart
    Nuls,       // a NUL after every second byte
    Oversize,   // filler lines before the final result until more than `size` bytes
    Chatter,    // the reply without its final result, then `text` every `gap`
                // for `duration` (0: forever); never OK
    Late,       // the reply `gap` later than usual
  };
  Kind kind = Kind::Silence;
  std::size_t at = 0;
  std::size_t size = 0;
  Micros gap{0};
  Micros duration{0};
  std::string text;
  int nth = 1;          // first occurrence hit (1-based, counting matching ones)
  int count = 1;        // occurrences hit from there; 0: all
  std::string matching; // only commands that contain this text count

  static Fault Of(Kind kind) {
    Fault f;
    f.kind = kind;
    return f;
  }
  static Fault Silence() { return Of(Kind::Silence); }
  static Fault Error() { return Of(Kind::Error); }
  static Fault Refuse() { return Of(Kind::Error); }
  static Fault Garbage() { return Of(Kind::Garbage); }
  static Fault Replace(std::string bytes);
  static Fault SplitAt(std::size_t at, Micros gap = 200ms);
  static Fault Trickle(Micros gap = 5ms);
  static Fault Nuls() { return Of(Kind::Nuls); }
  static Fault Oversize(std::size_t more_than);
  static Fault Chatter(Micros every = 500ms, Micros duration = 0us, std::string text = ".");
  static Fault Late(Micros by);

  Fault& Nth(int n) { nth = n; return *this; }
  Fault& Count(int n) { count = n; return *this; }
  Fault& Always() { count = 0; return *this; }
  Fault& Matching(std::string s) { matching = std::move(s); return *this; }
};

// Something the TA does to its modem lines, or to its own presence, when a
// given number of payload bytes has arrived, or when it takes a given step.
struct LineEvent {
  enum class Kind { CtsOff, DsrOff, DcdOn, RingOn, Vanish };
  Kind kind = Kind::CtsOff;
  std::size_t at_payload_byte = 0;  // after this many payload bytes
  Micros duration{0};               // then back to normal; 0: for good
  std::optional<Step> at_step{};    // instead: as the step's command is taken
};

enum class FirmwareAreas { One, Two };
enum class RestartKind {
  Usb,   // the port itself vanishes (opening it fails) and comes back
  Uart,  // the port stays, the TA is mute
};

struct Modes {
  bool echo = true;      // E1
  bool quiet = false;    // Q0
  bool verbose = true;   // V1
  bool operator==(const Modes&) const = default;
};

// A realistic short settings listing: E, Q and V digits at bytes 3, 7, 9.
inline constexpr std::string_view kDefaultListing =
    "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n";

struct TaConfig {
  FirmwareAreas areas = FirmwareAreas::Two;
  std::string product_code = "620";       // "620" or "597"
  std::string device_id = "RM620";
  std::string version = "1.00";           // running before the update (4 characters)
  std::string version_suffix = " 2023/04/01";  // the rest of the version line
  // Reported after a good load. Empty: the version stamped in the payload
  // by sim/image_maker.h ("FWVER" and 4 characters), else `version`.
  std::string new_version;
  std::string settings_listing{kDefaultListing};
  std::string identity_text;  // the whole "ATI3\I1" text; empty: built as above
  Modes power_on_modes;       // after power-on and every restart
  RestartKind restart_kind = RestartKind::Usb;
  Micros restart_delay = 300ms;  // from the OK of "AT%MLR" or from LOADCOM to going down
  Micros restart_time = 5s;      // down (gone or mute) for this long
  Micros erase_time = 4s;        // second "Y" to "COM"
  int erase_stars = 7;           // evenly spread over erase_time
  Micros reply_delay = 20ms;     // end of a command to the start of its reply
  Micros verdict_delay = 300ms;  // last payload byte to the verdict
  bool verify_sum = true;        // LOADERR when the payload's last 4 bytes are not the sum
  std::optional<std::uint32_t> expected_address;  // LOADERR on another address
  std::size_t payload_limit = 16u << 20;          // bytes kept of a payload
  std::vector<std::pair<Step, Fault>> faults;
  std::vector<LineEvent> line_events;

  TaConfig& Fail(Step step, Fault fault) { faults.emplace_back(step, std::move(fault)); return *this; }
  TaConfig& On(LineEvent event) { line_events.push_back(event); return *this; }
};

enum class TaState {
  Command,       // AT commands
  Prompt,        // "Version up? Y/N" shown, waiting for "Y"
  ConfirmErase,  // device ID shown, waiting for the second "Y"
  Erasing,
  AwaitHeader,   // "COM" sent, waiting for the 10-byte header
  Loading,       // reading the payload
  Verifying,     // payload complete, verdict pending
  LoaderFailed,  // LOADERR sent; deaf until a power cycle
  LoaderIdle,    // the erase declined ("N"): nothing erased, deaf until a power cycle
  Restarting,    // gone (USB) or mute (UART)
  Gone,          // vanished for good
};
const char* StateName(TaState state);

// Bytes as C-style text: \r, \n, \\, \" and \xHH for the rest outside 0x20..0x7E.
std::string EscapeBytes(std::string_view bytes);

enum class Dir {
  ToTa,    // bytes the host sent
  FromTa,  // bytes the TA sent (one entry per piece)
  Event,   // a note: open, close, restart, line change, violation
};

struct TranscriptEntry {
  Micros time{0};
  Dir dir = Dir::Event;
  std::string bytes;  // for Event: the note
};

// A command, answer or block the host sent, as the TA took it.
struct HostCommand {
  Micros time{0};  // when its last byte arrived
  Step step = Step::Other;
  // Exactly as sent since the previous command: "ATI3\\I1\r", "\rAT&Vlup\r"
  // (the empty line before it kept), "Y", "\nATS0=0S7=60\r" (a played-back
  // line with the LF that stood before it).
  std::string bytes;
};

class TaModel {
 public:
  TaModel(TaLine& line, TaConfig config);
  TaModel(const TaModel&) = delete;
  TaModel& operator=(const TaModel&) = delete;
  virtual ~TaModel();

  // ---- from the host side
  void Receive(const std::uint8_t* data, std::size_t count);
  void Receive(std::string_view bytes) {
    Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  void HostOpened();
  void HostClosed();

  // ---- control
  const TaConfig& Config() const { return config_; }
  TaConfig& MutableConfig() { return config_; }  // takes effect from the next use
  // Restart now (as if switched off and on): command mode, power-on modes.
  void PowerCycle();
  void SetModemLines(unsigned lines);
  // Called with every command as the TA takes it (before it answers).
  void SetOnCommand(std::function<void(const HostCommand&)> fn) { on_command_ = std::move(fn); }

  // ---- state
  TaState State() const { return state_; }
  const std::string& Version() const { return version_; }  // what "AT\I" reports now
  Modes CurrentModes() const { return modes_; }
  unsigned ModemLines() const { return lines_; }
  int RestartCount() const { return restarts_; }
  // The program has been erased (an erase began) and not loaded since.
  bool Erased() const { return erased_; }

  // ---- transcript
  const std::vector<TranscriptEntry>& Transcript() const { return transcript_; }
  std::string HostBytes() const;  // everything the host sent, in order
  std::string TaBytes() const;    // everything the TA sent, in order
  // The arrival time of every host byte, parallel to HostBytes().
  const std::vector<Micros>& HostByteTimes() const { return host_times_; }
  const std::vector<HostCommand>& Commands() const { return commands_; }
  std::vector<std::string> CommandTexts() const;
  // Lines taken as settings played back (OK or not), in order.
  const std::vector<std::string>& RestoredLines() const { return restored_; }
  int SaveCount() const { return saves_; }  // "AT&W" taken
  // The transfer: header as received (up to 10 bytes), its fields, payload.
  const std::string& TransferHeader() const { return header_; }
  bool HeaderValid() const { return header_valid_; }
  std::uint32_t LoadAddress() const { return load_address_; }
  std::uint32_t AnnouncedSize() const { return announced_; }
  const std::string& Payload() const { return payload_; }
  std::size_t PayloadBytesReceived() const { return payload_count_; }
  int LoadComCount() const { return loadcom_; }
  int LoadErrCount() const { return loaderr_; }
  // Things the host did that a TA would not expect (bytes while it erases,
  // a CR after "Y", a malformed header, ...). Empty on a clean run.
  const std::vector<std::string>& Violations() const { return violations_; }
  // The transcript as readable text, for failure messages.
  std::string Dump() const;

  // Called with every transcript entry as it is made (ta-sim writes them out).
  void SetOnTranscript(std::function<void(const TranscriptEntry&)> fn) { on_transcript_ = std::move(fn); }
  // Called when a payload is complete (ta-sim writes it out).
  void SetOnPayload(std::function<void(const std::string&)> fn) { on_payload_ = std::move(fn); }

 private:
  struct Piece {
    Micros at{0};
    std::string bytes;
  };
  enum class RestartReason { None, Mlr, Load, PowerCycle, Vanish };

  void Note(Dir dir, std::string bytes);
  void Violation(std::string what);
  void Schedule(Micros delay, std::function<void()> fn);  // dropped on a restart
  void AfterAlways(Micros delay, std::function<void()> fn);  // survives restarts

  void CommandByte(std::uint8_t c);
  void CommandLine(std::string raw);
  void Take(Step step, std::string bytes);
  bool MatchesListing(const std::string& body) const;
  void ApplyModes(const std::string& body);

  std::string Info(const std::string& text) const;
  std::string Result(bool ok) const;
  std::string IdentityText() const;
  std::string ListingFor(const std::optional<Fault>& fault);
  void RememberListingLines(const std::string& listing);

  std::optional<Fault> FaultFor(Step step, const std::string& command);
  // Sends `pieces` (times relative to now) with the step's fault applied.
  // `final_len`: bytes at the end of the last piece that are the final result.
  void Reply(const std::optional<Fault>& fault, std::vector<Piece> pieces, std::size_t final_len);
  void SendPiece(const std::string& bytes);
  void Chatter(const Fault& f, Micros end);

  void PromptByte(std::uint8_t c);
  void StartErase(const std::optional<Fault>& fault);
  void LoaderByte(std::uint8_t c);
  void PayloadComplete();
  void CheckLineEvents();
  void FireLineEvent(const LineEvent& e);
  void Restart(RestartReason reason, Micros delay);
  void ComeBack(RestartReason reason);

  TaLine& line_;
  TaConfig config_;
  TaState state_ = TaState::Command;
  Modes modes_;
  std::string version_;
  unsigned lines_ = kCts | kDsr;
  bool present_ = true;
  bool update_area_ = false;  // two areas: restarted by "AT%MLR"
  bool loaded_ = false;       // a good load has happened
  bool erased_ = false;       // an erase began, and no good load followed
  RestartReason last_restart_ = RestartReason::None;
  std::uint64_t epoch_ = 0;   // pending events of an earlier power-on are dropped
  int restarts_ = 0;
  std::string line_buf_;
  std::map<Step, int> occurrences_;
  std::map<std::size_t, int> fault_hits_;
  std::vector<std::string> listing_lines_;  // lines of every listing sent

  std::string header_;
  bool header_valid_ = false;
  std::uint32_t load_address_ = 0;
  std::uint32_t announced_ = 0;
  std::uint64_t payload_expected_ = 0;
  std::size_t payload_count_ = 0;
  std::string payload_;
  std::uint32_t sum_ = 0;
  std::string tail_;  // the payload's last 4 bytes as they come
  std::vector<bool> line_event_done_;
  std::vector<bool> step_event_done_;
  std::string raw_;   // bytes of the command being assembled, since the last one taken
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);  // guards scheduled events

  std::vector<TranscriptEntry> transcript_;
  std::vector<Micros> host_times_;
  std::vector<HostCommand> commands_;
  std::vector<std::string> restored_;
  std::vector<std::string> violations_;
  int saves_ = 0;
  int loadcom_ = 0;
  int loaderr_ = 0;
  std::function<void(const HostCommand&)> on_command_;
  std::function<void(const TranscriptEntry&)> on_transcript_;
  std::function<void(const std::string&)> on_payload_;
};

}  // namespace tav::sim
