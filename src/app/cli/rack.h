// Several update runs in one loop, one per port: each port's session runs on
// a strand of its own, so that one run's waits for its TA never hold up the
// others; at the end one summary and one exit status for them all.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/session.h"
#include "os/event_loop.h"

namespace tav::cli {

// What became of one port's run, as the summary shows it.
struct RackRow {
  std::string port;
  std::string ta;              // the product found, empty when none answered
  std::string version_before;  // the TA's, as identified
  std::string version_after;   // the image's when updated, else empty
  std::optional<RunResult> result;
  std::string why;  // a failure's reason: the first line of its box
  int exit_status = 0;
  std::string backup;  // the settings' backup, where the run did not end well after the capture
  std::string record;  // the run's record
};

// One TA's line of the versions' question.
struct VersionRow {
  std::string port;
  TaFacts ta;
  VersionPair versions;
};

// The versions' question for several TAs: one line each, port, product,
// device ID, firmware areas, the TA's version and the image's.
std::string VersionTable(const std::vector<VersionRow>& rows);

// The same as one --json object: "versions" with each TA's line in "tas".
std::string VersionsJson(const std::vector<VersionRow>& rows);

// The rack's exit status from its runs': 0 when every one updated;
// otherwise a failure (1) before a setting not back (4) before an abort or
// a refusal (3).
int RackExitStatus(const std::vector<int>& statuses);

// A run's result in words, with a failure's reason.
std::string ResultWords(const RackRow& row);

// The summary for people: one line per port, then which ports ended how.
std::string RackSummary(const std::vector<RackRow>& rows);

// The last object of --json: every port's result, exit status, settings'
// backup and record, and the rack's exit status; its own "result" the one
// every port had, none when they differ.
std::string RackResultJson(const std::vector<RackRow>& rows, int exit_status);

class Rack {
 public:
  explicit Rack(EventLoop& loop) : loop_(loop) {}
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;
  // Ends the strands (they are idle once every run has ended).
  ~Rack();

  // A port's run: `make` opens its session (the run, its timers and its
  // error report then belong to the port's strand); `record`: the path of
  // its record, for the summary.
  void Add(const std::string& port, Session& session, Outcome& outcome, const std::function<void()>& make,
           const std::string& record = {});

  // The versions are confirmed once for every run that has come that far:
  // asked when each run under way waits for it or has ended, its answer
  // theirs (runs that wait their turn are asked with the next round).
  // Without it each run asks on its own.
  void ConfirmVersionsOnce(std::function<bool(const std::vector<VersionRow>&)> ask) { ask_versions_ = std::move(ask); }

  // At most this many runs at once, the rest waiting their turn (0: all).
  void SetJobs(int jobs) { jobs_ = jobs; }

  // Presses Start on every run, carries them all until each has ended,
  // tells each one's result and returns the rack's exit status.
  int Run();

  // Ctrl-C and its kin: every run takes it on its own strand, as its own
  // session would alone (the runs that may no longer be stopped say so).
  void Interrupt() { ToEveryRun(&Session::Interrupt); }
  // The system's session ends, or the PC goes to sleep: every run ends as
  // its own would alone.
  void SessionEnds() { ToEveryRun(&Session::SessionEnds); }
  void Sleeps() { ToEveryRun(&Session::Sleeps); }

  const std::vector<RackRow>& Rows() const { return rows_; }

 private:
  // Each run is told on its own strand, where its timers and waits belong.
  void ToEveryRun(void (Session::*what)());

  struct Member {
    std::string port;
    Session* session;
    Outcome* outcome;
    EventLoop::StrandId strand;
    std::string record;
    std::optional<VersionPair> versions;  // waiting for the versions' answer
    std::optional<bool> answer;
    bool pressed = false;
  };
  // Start pressed on the runs whose turn it is.
  void PressDue();
  bool AllDone() const;
  // Every run waits for the versions' answer or has ended, and one waits.
  bool VersionsDue() const;
  void AskVersions();

  EventLoop& loop_;
  std::vector<Member> members_;
  std::vector<RackRow> rows_;
  std::function<bool(const std::vector<VersionRow>&)> ask_versions_;
  int jobs_ = 0;
};

}  // namespace tav::cli
