#include "record/record_view.h"

#include <cstdio>

#include "os/file.h"
#include "procedure/texts.h"
#include "record/texts.h"

namespace tav {

using namespace record_texts;

namespace {

const char* ActionName(RecordView::Action action) {
  switch (action) {
    case RecordView::Action::RestoreSettings: return kActionRestore;
    case RecordView::Action::Update: break;
  }
  return kActionUpdate;
}

const char* AnsweredByName(AnsweredBy by) {
  switch (by) {
    case AnsweredBy::User: return kByUser;
    case AnsweredBy::YesOption: return kByOption;
    case AnsweredBy::NoTerminal: return kByNoTerminal;
    case AnsweredBy::Automatic: return kByAutomatic;
    case AnsweredBy::EndOfInput: return kByEndOfInput;
  }
  return "";
}

// The image's header and size.
std::string ImageRecordLine(const ImageHeader& image) {
  char address[16];
  std::snprintf(address, sizeof address, "%02X%02X%02X%02X", image.start_address[0], image.start_address[1],
                image.start_address[2], image.start_address[3]);
  const unsigned announced = (unsigned{image.announced_size[0]} << 24) | (unsigned{image.announced_size[1]} << 16) |
                             (unsigned{image.announced_size[2]} << 8) | unsigned{image.announced_size[3]};
  return Format(kImageHeader, {{"version", AnsiToUtf8(image.version)},
                               {"device_id", AnsiToUtf8(image.device_id)},
                               {"address", address},
                               {"announced", announced},
                               {"file_size", image.file_size},
                               {"payload", image.payload_size}});
}

std::string TaRecordLine(const TaFacts& ta) {
  return Format(kTa, {{"product", AnsiToUtf8(ta.product)},
                      {"device_id", AnsiToUtf8(ta.device_id)},
                      {"areas", ta.areas},
                      {"version", AnsiToUtf8(ta.version)}});
}

}  // namespace

void RecordView::Head(Action action, const std::string& port, BaudRate speed, const std::string& file) {
  record_.Line(Format(kAction, {{"action", ActionName(action)}}));
  record_.Line(Format(kPort, {{"port", port}, {"bps", BitsPerSecond(speed)}}));
  record_.Line(Format(action == Action::RestoreSettings ? kSettingsFile : kImageFile, {{"path", file}}));
}

void RecordView::ImageChecked(const ImageHeader& image) {
  record_.Line(ImageRecordLine(image));
  if (tracer_) tracer_->ExpectPayload(image.payload_size, ImagePayloadSha256(image_));
}

void RecordView::StageBegins(const RunStage& stage) { Status(stage.caption, stage.message); }

void RecordView::Progress(const RunProgress& progress) { Gauge(progress.percent); }

bool RecordView::ConfirmVersions(const VersionPair& versions) {
  VersionDialog(texts::kVersionCaption, std::string(texts::kCurrentVersion) + ": " + AnsiToUtf8(versions.ta) + "\n" +
                                            texts::kNewVersion + ": " + AnsiToUtf8(versions.image));
  return true;
}

void RecordView::TaIdentified(const TaFacts& ta) { record_.Line(TaRecordLine(ta)); }

void RecordView::Ended(const RunEnding& ending) { record_.Line(Format(kResult, {{"result", RunResultName(ending.result)}})); }

void RecordView::Status(const std::string& caption, const std::string& message, const std::string& note) {
  record_.Line(Format(note.empty() ? kStatus : kStatusWithNote, {{"caption", caption}, {"message", message}, {"note", note}}));
  tenth_ = -1;
}

void RecordView::WaitLine(const std::string& line) { record_.Line(Format(kWaitLine, {{"line", line}})); }

void RecordView::Waited(int seconds) {
  if (seconds % 10 == 0) record_.Line(Format(kWaited, {{"seconds", seconds}}));
}

void RecordView::StatusClosed() { record_.Line(kStatusClosed); }

void RecordView::Gauge(long long percent, const std::string& note) {
  const long long tenth = percent / 10;
  if (tenth == tenth_) return;
  tenth_ = tenth;
  record_.Line(Format(note.empty() ? kGauge : kGaugeWithNote, {{"percent", percent}, {"note", note}}));
}

void RecordView::VersionDialog(const std::string& caption, const std::string& body) {
  record_.Line(Format(kDialog, {{"caption", caption}, {"body", body}}));
}

void RecordView::Answered(bool yes) { record_.Line(Format(kAnswer, {{"answer", yes ? texts::kYes : texts::kNo}})); }

void RecordView::Answered(const std::string& caption, const std::string& text, const std::string& word, AnsweredBy by) {
  record_.Line(Format(text.empty() ? kQuestion : kQuestionWithText,
                      {{"caption", caption}, {"text", text}, {"answer", word}, {"by", AnsweredByName(by)}}));
}

void RecordView::Box(const std::string& caption, const std::string& text, BoxIcon icon, const std::string& note) {
  record_.Line(Format(icon == BoxIcon::Error ? kErrorBox : kBox,
                      {{"caption", caption}, {"text", note.empty() ? text : text + "\n" + note}}));
}

void RecordView::Notice(const std::string& text) { record_.Line(Format(kNotice, {{"text", text}})); }

void RecordView::Warning(const std::string& text) { record_.Line(Format(kWarning, {{"text", text}})); }

void RecordView::Fits(bool fits) { record_.Line(fits ? kFits : kDoesNotFit); }

void RecordView::SettingsKept(const std::string& path) { record_.Line(Format(kSettingsKept, {{"path", path}})); }

void RecordView::Result(std::optional<RunResult> result, int exit_status) {
  record_.Line(Format(kResultWithStatus, {{"result", RunResultName(result)}, {"status", exit_status}}));
}

}  // namespace tav
