/*
 * Carries one session per port through a shared event loop and turns their ends into a summary,
 * JSON and a single exit status. Add gives a session its strand; Run presses Start within the job
 * limit, then handles messages, checking after each wait whose turn has come and whether the
 * versions' question is due. The member entries are the meeting point: a run's confirm_versions
 * stores its versions there and waits, and AskVersions writes the answer back. Ports must be added
 * before Run, which hooks up only the members it finds and keeps their indexes.
 */
#include "app/cli/rack.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/cli/args.h"
#include "app/cli/json.h"
#include "app/cli/json_reporter.h"
#include "app/cli/texts.h"
#include "os/file.h"

namespace tav::cli {

int RackExitStatus(const std::vector<int>& statuses) {
  // The order of this list is the ranking, not the numbers: statuses 0, 3 and 4 give 4, because 4
  // is looked for before 3.
  for (const int worst : {kExitFailure, kExitRestoreFailed, kExitCancelled})
    if (std::find(statuses.begin(), statuses.end(), worst) != statuses.end()) return worst;
  // A status outside the ranking must still not pass for success; the first one in port order is
  // returned. An empty list falls through to success.
  for (const int s : statuses)
    if (s != kExitSuccess) return s;
  return kExitSuccess;
}

namespace {

std::string ResultWord(const RackRow& row) {
  if (row.result) {
    switch (*row.result) {
      case RunResult::Updated: return kResultUpdated;
      case RunResult::UpdatedRestoreFailed: return kResultUpdatedRestoreFailed;
      case RunResult::Failed: return kResultFailed;
      case RunResult::Declined: return kResultDeclined;
      case RunResult::Aborted: return kResultAborted;
      case RunResult::SettingsRestored: return kResultSettingsRestored;
      case RunResult::SettingsRestoreFailed: return kResultSettingsRestoreFailed;
    }
  }
  // Reached when the run told no result: the exit status alone then decides the word, and anything
  // but a cancel reads as failed.
  return row.exit_status == kExitCancelled ? kResultDeclined : kResultFailed;
}

// The ports are joined by single spaces in row order. An empty string means that no port ended
// this way, and RackSummary then leaves the line out.
std::string PortsEnding(const std::vector<RackRow>& rows, int status) {
  std::string ports;
  for (const RackRow& r : rows)
    if (r.exit_status == status) ports += (ports.empty() ? "" : " ") + r.port;
  return ports;
}

}  // namespace

std::string VersionTable(const std::vector<VersionRow>& rows) {
  std::string text;
  for (const VersionRow& r : rows)
    text += Format(kVersionRow, {{"port", r.port},
                                 {"product", AnsiToUtf8(r.ta.product)},
                                 {"device_id", AnsiToUtf8(r.ta.device_id)},
                                 {"areas", r.ta.areas},
                                 {"before", AnsiToUtf8(r.versions.ta)},
                                 {"after", AnsiToUtf8(r.versions.image)}});
  return text;
}

std::string VersionsJson(const std::vector<VersionRow>& rows) {
  Json tas = Json::array();
  for (const VersionRow& r : rows)
    tas.push_back({{"event", "ta"},
                   {"port", r.port},
                   {"product", AnsiToUtf8(r.ta.product)},
                   {"device_id", AnsiToUtf8(r.ta.device_id)},
                   {"areas", r.ta.areas},
                   {"version", AnsiToUtf8(r.versions.ta)},
                   {"image_version", AnsiToUtf8(r.versions.image)}});
  return JsonLine({{"event", "versions"}, {"tas", std::move(tas)}});
}

std::string ResultWords(const RackRow& row) {
  return row.why.empty() ? ResultWord(row) : Format(kResultWhy, {{"result", ResultWord(row)}, {"why", row.why}});
}

std::string RackSummary(const std::vector<RackRow>& rows) {
  auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  std::string text = kSummaryHead;
  for (const RackRow& r : rows) {
    text += Format(kSummaryRow, {{"port", r.port},
                                 {"ta", or_dash(r.ta)},
                                 {"before", or_dash(r.version_before)},
                                 {"after", or_dash(r.version_after)},
                                 {"result", ResultWords(r)}});
    // Run leaves the backup empty for a plain Updated, so a path shows up only where the user may
    // still need the file.
    if (!r.backup.empty()) text += Format(kSummaryBackup, {{"path", r.backup}});
    if (!r.record.empty()) text += Format(kSummaryRecord, {{"path", r.record}});
    text += "\n";
  }
  const struct {
    int status;
    const char* text;
  } endings[] = {{kExitFailure, kFailedPorts}, {kExitRestoreFailed, kRestoreFailedPorts}, {kExitCancelled, kCancelledPorts}};
  // A row has one exit status, so a port is named in at most one of these lines; a port that
  // succeeded is in none.
  for (const auto& e : endings)
    if (const std::string ports = PortsEnding(rows, e.status); !ports.empty()) text += Format(e.text, {{"ports", ports}});
  return text;
}

std::string RackResultJson(const std::vector<RackRow>& rows, int exit_status) {
  Json ports = Json::array();
  for (const RackRow& r : rows)
    ports.push_back({{"event", "port_result"},
                     {"port", r.port},
                     {"result", RunResultName(r.result)},
                     {"exit_status", r.exit_status},
                     {"why", TextOrNull(r.why)},
                     {"backup", TextOrNull(r.backup)},
                     {"record", TextOrNull(r.record)}});
  // The result every port had ("updated" when all were, "declined" when
  // every check passed), none when they differ: a rack of checks that
  // passed is no update.
  std::optional<RunResult> all;
  // Optionals are compared here, so ports that all lack a result also agree and leave `all` empty.
  // The check for empty rows keeps front() off an empty vector.
  if (!rows.empty() && std::all_of(rows.begin(), rows.end(), [&](const RackRow& r) { return r.result == rows.front().result; }))
    all = rows.front().result;
  Json result = ResultJson("result", all, exit_status);
  result["ports"] = std::move(ports);
  return JsonLine(std::move(result));
}

Rack::~Rack() {
  // Only an idle strand is ended; one still inside a handler is left as it is.
  for (const Member& m : members_)
    if (loop_.StrandIdle(m.strand)) loop_.EndStrand(m.strand);
}

void Rack::Add(const std::string& port, Session& session, Outcome& outcome, const std::function<void()>& make,
               const std::string& record) {
  const EventLoop::StrandId strand = loop_.NewStrand();
  {
    EventLoop::StrandScope scope(loop_, strand);
    make();
  }
  // Session and outcome are borrowed, not owned: both must outlive the run, as Run reads them
  // again for the rows.
  members_.push_back(Member{port, &session, &outcome, strand, record, {}, {}, false});
}

// True for a rack without members, so Run then returns success without waiting for a message.
bool Rack::AllDone() const {
  // A run is over when its session says so and its strand has left the
  // handler it ended in.
  return std::all_of(members_.begin(), members_.end(),
                     [this](const Member& m) { return m.session->Done() && loop_.StrandIdle(m.strand); });
}

bool Rack::VersionsDue() const {
  if (!ask_versions_) return false;
  bool one_waits = false;
  for (const Member& m : members_) {
    // Runs not yet started, already answered or ended do not hold up the question. With A waiting
    // and B still identifying its TA the result is false; once B fails, A is asked about alone.
    if (!m.pressed || m.answer || m.session->Done()) continue;
    if (!m.versions) return false;  // still on its way there
    one_waits = true;
  }
  return one_waits;
}

void Rack::AskVersions() {
  std::vector<Member*> asked;
  std::vector<VersionRow> rows;
  for (Member& m : members_)
    if (m.versions && !m.answer) {
      // The answer goes to exactly the runs shown in the rows. These pointers hold only while
      // members_ does not grow, so nothing may be added during the question.
      asked.push_back(&m);
      rows.push_back(VersionRow{m.port, m.session->Identified().value_or(TaFacts{}), *m.versions});
    }
  const bool yes = ask_versions_(rows);
  for (Member* m : asked) {
    m->answer = yes;
    loop_.PostTo(m->strand, [] {});  // its wait looks again
  }
}

void Rack::PressDue() {
  // Counted afresh on each call, so a run that has ended frees its place. With jobs_ at 2 and four
  // ports, the first call presses two; when one ends the count is 1 and the third is pressed.
  int under_way = 0;
  for (const Member& m : members_)
    if (m.pressed && !m.session->Done()) ++under_way;
  for (Member& m : members_) {
    if (m.pressed) continue;
    if (jobs_ > 0 && under_way >= jobs_) return;
    m.pressed = true;
    ++under_way;
    EventLoop::StrandScope scope(loop_, m.strand);
    m.session->Press();
  }
}

int Rack::Run() {
  if (ask_versions_) {
    for (std::size_t i = 0; i < members_.size(); ++i)
      // The run's own wait, on its strand: the others go on meanwhile.
      members_[i].session->confirm_versions = [this, i](const VersionPair& versions) {
        // Storing the versions is what marks this run as waiting; VersionsDue looks for it.
        members_[i].versions = versions;
        // Ctrl-C stops a run that waits here: no question is then asked
        // for it, and its wait ends as a No.
        while (!members_[i].answer && !members_[i].session->Done()) loop_.WaitMessage();
        return members_[i].answer.value_or(false);
      };
  }
  PressDue();
  while (!AllDone()) {
    // Tested before sleeping: the message just handled may have brought the last run to its wait,
    // and no further message need come to wake the loop.
    if (VersionsDue()) AskVersions();
    loop_.WaitMessage();
    PressDue();
  }
  loop_.ProcessMessages();  // what the stages showed last
  std::vector<int> statuses;
  rows_.clear();
  for (const Member& m : members_) {
    RackRow row;
    row.port = m.port;
    row.exit_status = m.session->Finish();
    row.result = m.outcome->Result();
    // Stopped before its turn: no run told a result, the user's Ctrl-C did.
    if (!row.result && m.outcome->Aborted()) row.result = RunResult::Aborted;
    if (const auto& ta = m.session->Identified()) {
      row.ta = AnsiToUtf8(ta->product);
      row.version_before = AnsiToUtf8(ta->version);
    }
    const bool updated = row.result == RunResult::Updated || row.result == RunResult::UpdatedRestoreFailed;
    // This is the image's version, not one read back from the TA. A run whose settings could not
    // be restored counts as updated too, so its row has both this version and a backup path.
    if (updated && m.session->Image()) row.version_after = AnsiToUtf8(m.session->Image()->version);
    if (row.result != RunResult::Updated) row.backup = m.session->BackupPath();
    if (row.exit_status == kExitFailure) {
      const std::string& text = m.session->EndText();
      // Cut at the first CR or LF; without either, find_first_of gives npos and the whole text is
      // kept.
      row.why = text.substr(0, text.find_first_of("\r\n"));
    }
    row.record = m.record;
    statuses.push_back(row.exit_status);
    rows_.push_back(row);
  }
  return RackExitStatus(statuses);
}

void Rack::ToEveryRun(void (Session::*what)()) {
  for (const Member& m : members_) {
    Session* const session = m.session;
    // The call is only queued, so this returns before the runs have acted, and the session must
    // still exist when its strand gets to it.
    loop_.PostTo(m.strand, [session, what] { (session->*what)(); });
  }
}

}  // namespace tav::cli
