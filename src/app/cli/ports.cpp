/*
 * Formats the system's ports and the scan's findings, each either as text for people or as JSON
 * lines for programs. PrintPorts writes to the streams itself and derives its exit status from
 * whether the list is empty; the other functions only return strings and leave the printing to
 * their caller. The JSON forms go through JsonLine, so a name that is not valid UTF-8 still gives
 * a readable line.
 */
#include "app/cli/ports.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/cli/args.h"
#include "app/cli/json.h"
#include "app/cli/json_reporter.h"
#include "app/cli/reporter.h"
#include "os/file.h"

namespace tav::cli {
namespace {

// Columns as wide as their widest entry, in characters of the terminal
// (a UTF-8 sequence counts once).
std::size_t Width(const std::string& s) {
  // Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx): a two-byte "é" is one
  // column, where size() would say two.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `width` must be at least Width(s): the subtraction is unsigned and would wrap to a huge count.
// PrintPorts ensures this by taking the maximum over the same entries.
std::string Padded(const std::string& s, std::size_t width) { return s + std::string(width - Width(s), ' '); }

const char* Why(PortScan::Outcome o) {
  switch (o) {
    case PortScan::Outcome::Identified: return "identified";
    case PortScan::Outcome::Busy: return "busy";
    case PortScan::Outcome::PortFailed: return "port_error";
    case PortScan::Outcome::Silent: return "silent";
    case PortScan::Outcome::NotTa: return "not_ta";
    case PortScan::Outcome::Stopped: return "stopped";
  }
  return "";
}

// What stands for a port that is not a TA's: the port's own error, or
// that nothing answered as a TA does.
std::string Failure(const PortScan& scan) {
  // Only these two outcomes can show the port's own error, and even they fall back to the general
  // text when no error was stored.
  switch (scan.outcome) {
    case PortScan::Outcome::Busy:
    case PortScan::Outcome::PortFailed:
      if (scan.error) return scan.error->what();
      return kScanNoAnswer;
    default: return kScanNoAnswer;
  }
}

}  // namespace

int PrintPorts(const std::vector<PortInfo>& ports, bool json, std::ostream& out, std::ostream& err) {
  const int status = ports.empty() ? kExitFailure : kExitSuccess;
  if (json) {
    for (const PortInfo& p : ports) {
      out << JsonLine({{"event", "port"},
                       {"name", p.name},
                       {"device", p.device},
                       {"stable_name", TextOrNull(p.stable_name)},
                       {"description", p.description},
                       {"usb_vendor", TextOrNull(p.usb_vendor)},
                       {"usb_product", TextOrNull(p.usb_product)},
                       {"serial_number", TextOrNull(p.serial_number)}})
          << "\n";
    }
    // Goes to the error stream so that `out` carries nothing but JSON; the result object below is
    // written for an empty list too.
    if (ports.empty()) err << kNoPorts << "\n" << std::flush;
    out << JsonLine(ResultJson("result", std::nullopt, status)) << "\n" << std::flush;
    return status;
  }
  if (ports.empty()) {
    err << kNoPorts << "\n" << std::flush;
    return status;
  }
  // A first pass over all ports finds the column widths, since the first line can only be padded
  // once the longest entry is known.
  std::size_t name_w = 0, device_w = 0;
  for (const PortInfo& p : ports) {
    name_w = std::max(name_w, Width(p.name));
    device_w = std::max(device_w, Width(p.device));
  }
  for (const PortInfo& p : ports) {
    // An empty description would leave the padding and separator at the end of the line, so
    // trailing blanks are removed before printing.
    std::string line = Padded(p.name, name_w) + "  " + Padded(p.device, device_w) + "  " + p.description;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
    // A stable name that is not already the port's name, below it.
    if (!p.stable_name.empty() && p.stable_name != p.name) out << "  " << p.stable_name << "\n";
  }
  out << std::flush;
  return status;
}

std::string ScanLine(const PortScan& scan) {
  if (scan.outcome != PortScan::Outcome::Identified) {
    // The detail is used only when there is an error with a non-empty one; otherwise the shorter
    // text avoids an empty place in the line.
    if (scan.error && !scan.error->detail().empty())
      return Format(kScanFailedDetail, {{"port", scan.port}, {"why", Failure(scan)}, {"detail", scan.error->detail()}});
    return Format(kScanFailed, {{"port", scan.port}, {"why", Failure(scan)}});
  }
  return Format(kScanFound, {{"port", scan.port},
                             {"product", AnsiToUtf8(scan.ta.product)},
                             {"device_id", AnsiToUtf8(scan.ta.device_id)},
                             {"areas", scan.ta.areas},
                             {"version", AnsiToUtf8(scan.ta.version)}});
}

std::string ScanJson(const PortScan& scan) {
  const bool found = scan.outcome == PortScan::Outcome::Identified;
  // These two are complementary: a found TA fills its own fields and leaves "error" and "why"
  // null, any other outcome does the reverse. Every key is thus present in each object. Both
  // arguments are evaluated in either case, so Failure and Why must cope with an identified port.
  const auto ta = [&](Json value) { return found ? value : Json(nullptr); };
  const auto failure = [&](Json value) { return found ? Json(nullptr) : value; };
  return JsonLine({{"event", "scan"},
                   {"port", scan.port},
                   {"found", found},
                   {"product", ta(AnsiToUtf8(scan.ta.product))},
                   {"device_id", ta(AnsiToUtf8(scan.ta.device_id))},
                   {"areas", ta(scan.ta.areas)},
                   {"version", ta(AnsiToUtf8(scan.ta.version))},
                   {"error", failure(Failure(scan))},
                   {"why", failure(Why(scan.outcome))},
                   {"detail", TextOrNull(scan.error ? scan.error->detail() : std::string())}});
}

std::string PortNames(const std::vector<std::string>& ports) {
  std::string names;
  // The blank goes before every name but the first, so the text has none at either end; an empty
  // list gives an empty string.
  for (const std::string& p : ports) names += (names.empty() ? "" : " ") + p;
  return names;
}

std::string AutoPortsJson(const std::vector<std::string>& ports) {
  // The names become a JSON array, which is [] rather than null when no port was found.
  return JsonLine({{"event", "auto_ports"}, {"ports", ports}});
}

}  // namespace tav::cli
