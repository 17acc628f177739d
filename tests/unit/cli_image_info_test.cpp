// What the terminal tells of an image before anything is sent: --info, and
// the transfer's duration at the version confirmation, as the transfer
// begins and in its progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/cli/args.h"
#include "app/cli/image_info.h"
#include "sim/image_maker.h"

namespace tav::cli {
namespace {

namespace fs = std::filesystem;

struct DurationCase {
  std::string name;
  Micros t;
  std::string text;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class CliDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(CliDuration, IsSaidInTheLargestUnitsThatMatter) { EXPECT_EQ(DurationText(GetParam().t), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, CliDuration,
    ::testing::Values(DurationCase{"UnderASecondRoundsUp", Micros(261285), "約 1 秒"},
                      DurationCase{"Seconds", Ms(59000), "約 59 秒"},
                      DurationCase{"AMinute", Ms(60000), "約 1 分 0 秒"},
                      DurationCase{"MinutesAndSeconds", Ms(3599000), "約 59 分 59 秒"},
                      DurationCase{"AnHour", Ms(3600000), "約 1 時間 0 分"},
                      DurationCase{"ADay", Ms(93206000) + Micros(1), "約 25 時間 53 分"}),
    [](const auto& info) { return info.param.name; });

class CliImageInfo : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tav_info_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string image = (dir / "RM620.bin").string();
  std::ostringstream out, err;
  Console console{out, err, false};
  HumanReporter reporter{console};

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // An image of `size` bytes in all: a written head, sparse beyond it.
  void Write(std::uintmax_t size) {
    sim::ImageSpec image_spec;
    image_spec.payload_size = 1000;
    sim::WriteImage(image, image_spec);
    fs::resize_file(image, size);
  }
};

TEST_F(CliImageInfo, ShowsTheHeaderAndTheTransferTimeWithoutAPort) {
  Write(24 + 3000);
  EXPECT_EQ(ShowImageInfo(image, 115200, reporter), kExitSuccess);
  EXPECT_EQ(out.str(), "ファイル: " + image +
                           "\nバージョン: 1.01\n製品ID: RM620\n開始アドレス: 0001A000\nデータ: 3000 バイト\n"
                           "ローダーに知らせるサイズ: 2996 バイト\nブロック数: 60 (1 ブロック 50 バイト)\n"
                           "転送時間の目安: 約 1 秒 (3000 バイト、115200 bit/s)\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(CliImageInfo, AGigabyteImageShowsADayAtTheChosenSpeed) {
  Write(24 + 1073741824ULL);
  EXPECT_EQ(ShowImageInfo(image, 38400, reporter), kExitSuccess);
  EXPECT_NE(out.str().find("転送時間の目安: 約 77 時間 40 分 (1073741824 バイト、38400 bit/s)\n"), std::string::npos)
      << out.str();
}

struct RefusedCase {
  std::string name;
  std::uintmax_t size;
  std::string err;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CliImageInfoRefused : public CliImageInfo, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliImageInfoRefused, WithTheTextsOfTheStartButton) {
  Write(GetParam().size);
  EXPECT_EQ(ShowImageInfo(image, 115200, reporter), kExitFailure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliImageInfoRefused,
    ::testing::Values(
        RefusedCase{"ShortOfTheTrailer", 27, "[ISDN TA バージョンアップ ユーティリティ]\nファイルの末尾以降を読み取りました\n"},
        RefusedCase{"PastThe32BitSize", 28 + 4294967296ULL, "[ISDN TA バージョンアップ ユーティリティ]\nファイルが大きすぎます\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CliImageInfo, AMissingImageIsNotFound) {
  EXPECT_EQ(ShowImageInfo((dir / "nothing.bin").string(), 115200, reporter), kExitFailure);
  EXPECT_EQ(err.str(), "[選択確認]\n指定されたファイルが見つかりません。\n");
}

}  // namespace
}  // namespace tav::cli
