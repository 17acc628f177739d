#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_header.h"

namespace tav {
namespace {

class ImageHeader : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tav_img_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::string& bytes) {
    const auto p = dir / "RM620.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string Header(const std::string& ver, const std::string& id11, const std::string& adr) {
    return ver + "_" + id11 + adr;
  }
  UpdateState s;
};

TEST_F(ImageHeader, ReadsFieldsAndSizes) {
  s.Bpg_filename = Write(Header("1.23", std::string("RM620") + std::string(6, '\0'), "0001A000") + std::string(1000 - 24, 'x'));
  ReadImageHeader(s);
  EXPECT_EQ(s.Bpg_ver, "1.23");
  EXPECT_EQ(s.Bpg_id, "RM620");
  EXPECT_EQ(std::vector<int>(s.Bpg_sadr, s.Bpg_sadr + 4), (std::vector<int>{0x00, 0x01, 0xA0, 0x00}));
  EXPECT_EQ(s.Send_cnt, 976);
  EXPECT_EQ(s.Bpg_size, 976);
  EXPECT_EQ(std::vector<int>(s.Bpg_filesize, s.Bpg_filesize + 4), (std::vector<int>{0, 0, 0x03, 0xCC}));  // 972
  EXPECT_FALSE(s.Bpg_file.IsOpen());
}

TEST_F(ImageHeader, SizeEdgesAnnounceSizeLessFour) {
  struct Case { int size; std::vector<int> announced; };
  for (const Case& c : {Case{24, {0, 0, 0, 0xFC}}, Case{27, {0, 0, 0, 0xFF}}, Case{28, {0, 0, 0, 0}},
                        Case{28 + 0x12345, {0, 0x01, 0x23, 0x45}}}) {
    s.Bpg_filename = Write(Header("1.00", "RM620      ", "00000000") + std::string(c.size - 24, '\x5a'));
    ReadImageHeader(s);
    EXPECT_EQ(s.Send_cnt, c.size - 24) << c.size;
    EXPECT_EQ(std::vector<int>(s.Bpg_filesize, s.Bpg_filesize + 4), c.announced) << c.size;
  }
}

TEST_F(ImageHeader, BlanksStayAndZeroBytesCutTheText) {
  s.Bpg_filename = Write(Header("1.23", "RM620      ", "0001a000"));
  ReadImageHeader(s);
  EXPECT_EQ(s.Bpg_id, "RM620      ");  // eleven characters, six blanks
  EXPECT_EQ(s.Bpg_sadr[2], 0xA0);      // lower-case digits read the same

  s.Bpg_filename = Write(std::string("1.") + '\0' + "3_RM620      0001A000");
  ReadImageHeader(s);
  EXPECT_EQ(s.Bpg_ver, "1.");
  EXPECT_EQ(s.Bpg_id, "");
  EXPECT_EQ(s.Bpg_sadr[1], 0x01);  // address from the raw bytes still
}

TEST(HexDigit, EveryByteHasAValue) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('G'), 16);
  EXPECT_EQ(HexDigitValue(' '), -16);
  EXPECT_EQ(HexDigitValue(0xFF), 0xFF - 87);
}

TEST_F(ImageHeader, ShortFileFailsWithReadPastEndAndKeepsOldFields) {
  s.Bpg_ver = "old";
  s.Bpg_filename = Write("1.23_RM620");
  try {
    ReadImageHeader(s);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), kTextReadPastEnd);
  }
  EXPECT_EQ(s.Bpg_ver, "old");
  EXPECT_EQ(s.Send_cnt, 10 - 24);
  EXPECT_FALSE(s.Bpg_file.IsOpen());
}

TEST_F(ImageHeader, MissingFileIsAnInputOutputError) {
  s.Bpg_filename = (dir / "missing").string();
  EXPECT_THROW(ReadImageHeader(s), EInOutError);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));  // never created
}

}  // namespace
}  // namespace tav
