// One run told to several views: every call goes to each in the order
// given; the versions are asked of the first alone (one answer decides),
// and the others hear nothing of that question.
#pragma once

#include <vector>

#include "procedure/run_view.h"

namespace tav {

class FanOutView : public RunView {
 public:
  explicit FanOutView(std::vector<RunView*> views = {}) : views_(std::move(views)) {}
  // Another view, told after those before it.
  void Add(RunView& view) { views_.push_back(&view); }

  void UnderWay(bool under_way) override {
    for (RunView* v : views_) v->UnderWay(under_way);
  }
  void ImageChecked(const ImageHeader& image) override {
    for (RunView* v : views_) v->ImageChecked(image);
  }
  void StageShown(bool shown) override {
    for (RunView* v : views_) v->StageShown(shown);
  }
  void StageBegins(const RunStage& stage) override {
    for (RunView* v : views_) v->StageBegins(stage);
  }
  void ProgressCounted(bool counted) override {
    for (RunView* v : views_) v->ProgressCounted(counted);
  }
  void Progress(const RunProgress& progress) override {
    for (RunView* v : views_) v->Progress(progress);
  }
  void AbortPossible(bool possible) override {
    for (RunView* v : views_) v->AbortPossible(possible);
  }
  bool ConfirmVersions(const VersionPair& versions) override {
    return !views_.empty() && views_.front()->ConfirmVersions(versions);
  }
  void TaIdentified(const TaFacts& ta) override {
    for (RunView* v : views_) v->TaIdentified(ta);
  }
  void SettingsCaptured(const TaFacts& ta, const Bytes& listing) override {
    for (RunView* v : views_) v->SettingsCaptured(ta, listing);
  }
  void Ended(const RunEnding& ending) override {
    for (RunView* v : views_) v->Ended(ending);
  }

 private:
  std::vector<RunView*> views_;
};

}  // namespace tav
