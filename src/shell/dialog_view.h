// An update run shown in the three windows: its stage in the status
// dialog, the versions in the version dialog, the main window disabled
// while it goes on, and its ending as a message box.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "forms/application.h"
#include "image/settings_file.h"
#include "procedure/run_view.h"
#include "record/record_view.h"
#include "record/run_record.h"
#include "record/trace_device.h"

namespace tav {

class TMain_Form;
class TStatusDlg;
class TVerCheckDlg;

class DialogView : public RunView {
 public:
  explicit DialogView(Application& app) : app_(app) {}

  // The windows, once they exist (the main window's start-up comes first).
  void Attach(TMain_Form& main, TStatusDlg& status, TVerCheckDlg& ver_check);

  // Every run keeps the TA's settings listing, as captured, in `folder`
  // before it asks the TA for its update mode; `told` hears the path
  // written, or why nothing was (the run goes on either way).
  using BackupNote = std::function<void(const std::string& path, const std::string& error)>;
  void KeepSettingsBackups(BackupNote told, std::string folder);

  // Every run (from Start's image check to its ending) writes its record
  // into `folder`, with `program` (name and version) first; `warn` hears
  // why one could not be written (the run goes on, the windows show
  // nothing of it).
  using RecordWarning = std::function<void(const std::string& error)>;
  void KeepRunRecords(std::string folder, std::string program, RecordWarning warn = {});
  // A line of the port's byte trace, for the record of the run under way.
  void Trace(const std::string& line);
  // The trace those lines come from, told the image's payload at each Start.
  void TraceFrom(TracingDevice* tracer) { tracer_ = tracer; }
  // The record being written (null between runs).
  RunRecord* Record() { return record_.get(); }

  // Another view that watches the run these windows show (the tests put
  // the terminal's session, or a probe, beside them): told everything after
  // the windows; the windows alone answer the version confirmation.
  void AlsoTell(RunView* other) { also_ = other; }
  // Told as a run ends, before its box is shown: a face asks for the
  // user's attention then (a taskbar button, a window's urgency).
  void OnEnding(std::function<void(const RunEnding&)> told) { on_ending_ = std::move(told); }

  void UnderWay(bool under_way) override;
  void ImageChecked(const ImageHeader& image) override;
  void StageShown(bool shown) override;
  void StageBegins(const RunStage& stage) override;
  void ProgressCounted(bool counted) override;
  void Progress(const RunProgress& progress) override;
  void AbortPossible(bool possible) override;
  bool ConfirmVersions(const VersionPair& versions) override;
  void TaIdentified(const TaFacts& ta) override;
  void SettingsCaptured(const TaFacts& ta, const Bytes& listing) override;
  void Ended(const RunEnding& ending) override;

 private:
  void EndRecord();

  Application& app_;
  TMain_Form* main_ = nullptr;
  TStatusDlg* status_ = nullptr;
  TVerCheckDlg* ver_check_ = nullptr;
  bool keep_backups_ = false;
  BackupNote backup_told_;
  std::string backup_folder_;
  RunView* also_ = nullptr;
  std::function<void(const RunEnding&)> on_ending_;
  bool keep_records_ = false;
  std::string record_folder_, record_program_;
  RecordWarning record_warning_;
  std::unique_ptr<RunRecord> record_;
  std::unique_ptr<RecordView> recorded_;  // writes record_
  TracingDevice* tracer_ = nullptr;
  std::string backup_path_;  // the backup of the run under way
};

}  // namespace tav
