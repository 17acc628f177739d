#include "app/cli/ports.h"

#include <algorithm>
#include <optional>

#include "app/cli/args.h"
#include "app/cli/json_reporter.h"
#include "app/cli/reporter.h"
#include "os/file.h"

namespace tav::cli {
namespace {

// Columns as wide as their widest entry, in characters of the terminal
// (a UTF-8 sequence counts once).
std::size_t Width(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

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
      JsonObject o("port");
      o.Add("name", p.name).Add("device", p.device);
      if (p.stable_name.empty())
        o.AddNull("stable_name");
      else
        o.Add("stable_name", p.stable_name);
      o.Add("description", p.description);
      auto text_or_null = [&o](const char* key, const std::string& v) {
        if (v.empty())
          o.AddNull(key);
        else
          o.Add(key, v);
      };
      text_or_null("usb_vendor", p.usb_vendor);
      text_or_null("usb_product", p.usb_product);
      text_or_null("serial_number", p.serial_number);
      out << o.Text() << "\n";
    }
    if (ports.empty()) err << kNoPorts << "\n" << std::flush;
    out << JsonObject("result").Add("result", ResultName(std::nullopt)).Add("exit_status", status).Text() << "\n"
        << std::flush;
    return status;
  }
  if (ports.empty()) {
    err << kNoPorts << "\n" << std::flush;
    return status;
  }
  std::size_t name_w = 0, device_w = 0;
  for (const PortInfo& p : ports) {
    name_w = std::max(name_w, Width(p.name));
    device_w = std::max(device_w, Width(p.device));
  }
  for (const PortInfo& p : ports) {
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
  JsonObject o("scan");
  o.Add("port", scan.port);
  const bool found = scan.outcome == PortScan::Outcome::Identified;
  o.Add("found", found);
  if (found) {
    o.Add("product", AnsiToUtf8(scan.ta.product))
        .Add("device_id", AnsiToUtf8(scan.ta.device_id))
        .Add("areas", scan.ta.areas)
        .Add("version", AnsiToUtf8(scan.ta.version))
        .AddNull("error")
        .AddNull("why");
  } else {
    o.AddNull("product").AddNull("device_id").AddNull("areas").AddNull("version");
    o.Add("error", Failure(scan)).Add("why", Why(scan.outcome));
  }
  if (scan.error && !scan.error->detail().empty())
    o.Add("detail", scan.error->detail());
  else
    o.AddNull("detail");
  return o.Text();
}

std::string PortNames(const std::vector<std::string>& ports) {
  std::string names;
  for (const std::string& p : ports) names += (names.empty() ? "" : " ") + p;
  return names;
}

std::string AutoPortsJson(const std::vector<std::string>& ports) {
  std::string list;
  for (const std::string& p : ports) list += (list.empty() ? "" : ",") + JsonString(p);
  return JsonObject("auto_ports").AddJson("ports", "[" + list + "]").Text();
}

}  // namespace tav::cli
