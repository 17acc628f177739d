#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/image_header.h"
#include "procedure/update_state.h"

namespace tav {
namespace {

class ImageHeader : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tav_img_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override {
    s.Bpg_file.Close();  // a successful read holds the image open
    std::filesystem::remove_all(dir);
  }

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
  // Held open for the transfer, with what was checked.
  EXPECT_TRUE(s.Bpg_file.IsOpen());
  EXPECT_EQ(s.Bpg_checked.file_size, 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Bpg_checked.bytes), 24),
            Header("1.23", std::string("RM620") + std::string(6, '\0'), "0001A000"));
}

// Whether the image is still the one checked: held open, a file removed or
// replaced by another is still the checked one; one written over in place
// is not.
TEST_F(ImageHeader, StaysTheCheckedImageUnlessWrittenOverInPlace) {
  const std::string image = Header("1.23", "RM620      ", "0001A000") + std::string(100, 'p');
  const std::string other = Header("1.23", "RM999      ", "0001A000") + std::string(100, 'q');
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    bool as_checked;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const std::string&) {}, true},
      // Windows may refuse to remove or replace a file that is open: then
      // nothing changed either.
      {"removed", [](const std::string& p) {
         std::error_code ec;
         std::filesystem::remove(p, ec);
       }, true},
      {"replaced", [&](const std::string& p) {
         std::ofstream(p + ".new", std::ios::binary) << other;
         std::error_code ec;
         std::filesystem::rename(p + ".new", p, ec);
       }, true},
      {"header written over", [&](const std::string& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f << other;
       }, false},
      {"grown", [&](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; }, false},
      {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 50); }, false},
  };
  for (const Case& c : cases) {
    s.Bpg_filename = Write(image);
    ReadImageHeader(s);
    c.change(s.Bpg_filename);
    EXPECT_EQ(ImageAsChecked(s), c.as_checked) << c.name;
    EXPECT_EQ(s.Bpg_file.IsOpen(), c.as_checked) << c.name;
    if (c.as_checked) {
      std::uint8_t first = 0;
      EXPECT_EQ(s.Bpg_file.Read(&first, 1), 1) << c.name;
      EXPECT_EQ(first, 'p') << c.name << ": not at the payload";
    }
    s.Bpg_file.Close();
    std::error_code ec;
    std::filesystem::remove(s.Bpg_filename, ec);
    std::filesystem::remove(s.Bpg_filename + ".new", ec);
  }
}

// Not open (closed since): opened again by name and compared the same way.
TEST_F(ImageHeader, OpenedAgainByNameItIsComparedToo) {
  s.Bpg_filename = Write(Header("1.23", "RM620      ", "0001A000") + std::string(100, 'p'));
  ReadImageHeader(s);
  s.Bpg_file.Close();
  EXPECT_TRUE(ImageAsChecked(s));
  s.Bpg_file.Close();
  Write(Header("1.24", "RM620      ", "0001A000") + std::string(100, 'p'));
  EXPECT_FALSE(ImageAsChecked(s));
  EXPECT_FALSE(s.Bpg_file.IsOpen());
}

// Sizes at the edges, small and (as sparse files) past 4 GiB: the TA is
// told the payload less its 4-byte trailer in 32 bits, and an image whose
// size cannot be told that way is refused by the header read.
struct SizeCase {
  std::string name;
  std::int64_t size;              // of the whole file
  std::vector<int> announced;     // empty: refused
  const char* refusal = nullptr;  // the text then
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ImageSizes : public ImageHeader, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ImageSizes, AnnounceThePayloadLessFourOrAreRefused) {
  const SizeCase& c = GetParam();
  s.Bpg_ver = "old";
  s.Bpg_filename = Write(Header("1.00", "RM620      ", "00000000") +
                         std::string(static_cast<std::size_t>(std::min<std::int64_t>(c.size, 4096) - 24), '\x5a'));
  std::filesystem::resize_file(s.Bpg_filename, static_cast<std::uintmax_t>(c.size));  // sparse beyond 4 KiB
  if (c.refusal) {
    try {
      ReadImageHeader(s);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
    EXPECT_EQ(s.Bpg_ver, "old");  // nothing taken from the header
  } else {
    ReadImageHeader(s);
    EXPECT_EQ(std::vector<int>(s.Bpg_filesize, s.Bpg_filesize + 4), c.announced);
    EXPECT_EQ(s.Bpg_ver, "1.00");
  }
  // Counted in 64 bits either way.
  EXPECT_EQ(s.Send_cnt, c.size - 24);
  EXPECT_EQ(s.Bpg_size, c.size - 24);
  EXPECT_EQ(s.Bpg_file.IsOpen(), c.refusal == nullptr);  // held open only when it can be sent
}

constexpr std::int64_t k4G = 4294967296LL;

INSTANTIATE_TEST_SUITE_P(
    Table, ImageSizes,
    ::testing::Values(SizeCase{"HeaderOnly", 24, {}, kTextReadPastEnd},
                      SizeCase{"ShortOfTheTrailer", 27, {}, kTextReadPastEnd},
                      // Announcing nothing to load, it would have the TA erased for nothing.
                      SizeCase{"TrailerOnly", 28, {}, kTextReadPastEnd},
                      SizeCase{"OneByteBeyondTheTrailer", 29, {0, 0, 0, 1}},
                      SizeCase{"Small", 28 + 0x12345, {0, 0x01, 0x23, 0x45}},
                      SizeCase{"Past2GiB", 28 + 0x80000001LL, {0x80, 0, 0, 0x01}},
                      SizeCase{"LargestAnnounceable", 28 + 0xFFFFFFFFLL, {0xFF, 0xFF, 0xFF, 0xFF}},
                      SizeCase{"OneByteTooLarge", 28 + k4G, {}, kTextImageTooLarge},
                      SizeCase{"FourGiB", k4G, {0xFF, 0xFF, 0xFF, 0xE4}},
                      SizeCase{"FiveGiB", 5 * 1073741824LL, {}, kTextImageTooLarge}),
    [](const auto& info) { return info.param.name; });

// The transfer's least duration: the 10-byte header and the payload, ten
// bits a byte.
TEST(TransferTime, IsTheLineTimeOfHeaderAndPayload) {
  EXPECT_EQ(TransferTime(3000, 115200), Micros(261285));      // 30100 bits, rounded up
  EXPECT_EQ(TransferTime(3830, 38400), Ms(1000));             // 38400 bits exactly
  // A gigabyte at 115200 bit/s: close to 26 hours.
  EXPECT_EQ(TransferTime(1073741824, 115200) / std::chrono::hours(1), 25);
  EXPECT_EQ(TransferTime(kImageMaxPayload, 38400) / std::chrono::hours(1), 310);
}

TEST_F(ImageHeader, BlanksStayAndZeroBytesCutTheText) {
  const std::string payload(5, 'x');  // the smallest that announces a program
  s.Bpg_filename = Write(Header("1.23", "RM620      ", "0001a000") + payload);
  ReadImageHeader(s);
  EXPECT_EQ(s.Bpg_id, "RM620      ");  // eleven characters, six blanks
  EXPECT_EQ(s.Bpg_sadr[2], 0xA0);      // lower-case digits read the same

  s.Bpg_filename = Write(std::string("1.") + '\0' + "3_RM620      0001A000" + payload);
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
