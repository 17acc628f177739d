// The record's one progress rule, whichever face feeds it: a line each
// tenth of the gauge, counted anew from every status line, so that a
// stage's 100 % is never lost to the one before it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "record/record_view.h"
#include "support/test_folder.h"

namespace tav {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record's lines after its first two (the program and the start).
std::string LinesAfterTheStart(const RunRecord& record) {
  const std::string text = ReadAll(record.Path());
  const std::size_t second = text.find('\n', text.find('\n') + 1);
  return text.substr(second + 1);
}

TEST(RecordViewGauge, ALineEachTenthFromTheRunAsFromTheTerminalAndAnewAfterAStatus) {
  test::TestFolder f("tav_record_view_");
  RunRecord record(f / "logs", "prog", "COM3");
  RecordView view(record, "image.bin");
  // As the window feeds it: the run's own stage and progress.
  view.StageBegins(RunStage{Phase::Erase, "消去中", "お待ち下さい。"});
  for (const long long p : {0, 4, 9, 10, 55, 59, 100}) view.Progress(RunProgress{p, 0, 0});
  // As the terminal feeds it: the stage as printed, the rate beside.
  view.Status("転送中", "転送しています。", "転送時間の目安: 1 秒");
  view.Gauge(100, "11 KB/s");
  view.Gauge(100, "12 KB/s");
  EXPECT_EQ(LinesAfterTheStart(record),
            "状態: [消去中] お待ち下さい。\n"
            "進行: 0 %\n"
            "進行: 10 %\n"
            "進行: 55 %\n"
            "進行: 100 %\n"
            "状態: [転送中] 転送しています。\n"
            "  転送時間の目安: 1 秒\n"
            "進行: 100 %、11 KB/s\n");
}

}  // namespace
}  // namespace tav
