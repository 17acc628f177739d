// Saved settings listings: which files may be played back, the backup's
// name, where it goes and how many are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/ta_link.h"
#include "os/file.h"
#include "os/user_files.h"
#include "image/settings_file.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kFinalOk = "\r\nOK\r\n";
const std::string kListing = std::string("ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n") + kFinalOk;

class TempDir {
 public:
  TempDir() {
    static int n = 0;
    path_ = fs::temp_directory_path() / ("tav_settings_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "_" + std::to_string(n++) + "_" + std::to_string(steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// ------------------------------------------------------------ what is a listing

struct ListingCase {
  const char* name;
  std::string bytes;
  std::string problem;  // a part of the reason; empty: accepted
};
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, IsAcceptedOrRefusedWithItsReason) {
  const ListingCase& c = GetParam();
  const std::string problem = SettingsListingProblem(c.bytes);
  if (c.problem.empty())
    EXPECT_EQ(problem, "");
  else
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
}

std::string Repeated(char c, std::size_t n) { return std::string(n, c); }

// Short lines and the final OK, `size` bytes in all.
std::string ListingOfSize(std::size_t size) {
  std::string s;
  while (s.size() + 4 + kFinalOk.size() <= size) s += "AT\r\n";
  s.insert(2, size - kFinalOk.size() - s.size(), 'S');
  return s + kFinalOk;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Listing,
    ::testing::Values(
        ListingCase{"as_captured", kListing, ""},
        ListingCase{"one_line", "ATS0=0\r\n" + kFinalOk, ""},
        // The last line may end at the final OK; "AT" alone is a command.
        ListingCase{"no_cr_before_ok", "ATS0=0" + kFinalOk, ""},
        ListingCase{"bare_at", "AT\r\n" + kFinalOk, ""},
        ListingCase{"longest_line", "AT" + Repeated('S', kSettingsLineMax - 2) + "\r\n" + kFinalOk, ""},
        ListingCase{"capture_limit", ListingOfSize(kCaptureMaxlen), ""},
        ListingCase{"empty", "", "空"},
        ListingCase{"final_ok_alone", kFinalOk, "戻す設定値がありません"},
        ListingCase{"line_end_alone", "\n" + kFinalOk, "戻す設定値がありません"},
        ListingCase{"no_final_ok", "ATE1M1Q0V1\r\nATS0=0\r\n", "\"OK\""},
        ListingCase{"ok_without_line_end", "ATS0=0\r\nOK", "\"OK\""},
        // A TA lists its settings in printable ASCII: a file an editor
        // saved with a byte order mark, or text in another code, is none.
        ListingCase{"byte_order_mark", "\xEF\xBB\xBF" + kListing, "1 行目の 1 バイト目が ASCII の文字ではありません (0xEF)"},
        ListingCase{"shift_jis", "ATS0=0\r\nAT%N\x83\x65\x83X\r\n" + kFinalOk, "2 行目の 5 バイト目が ASCII の文字ではありません (0x83)"},
        ListingCase{"tab", "AT\tS0=0\r\n" + kFinalOk, "(0x09)"},
        ListingCase{"nul", std::string("ATS0=0\r\n\0\r\n", 10) + kFinalOk, "2 行目の 1 バイト目"},
        ListingCase{"escape", "AT\x1b[2J\r\n" + kFinalOk, "0x1B"},
        ListingCase{"delete", "AT\x7f\r\n" + kFinalOk, "0x7F"},
        // Lines that are no command a TA lists.
        ListingCase{"blank_line", "ATS0=0\r\n\r\nATS7=60\r\n" + kFinalOk, "2 行目が \"AT\" で始まっていません"},
        ListingCase{"no_at", "ATS0=0\r\nS7=60\r\n" + kFinalOk, "2 行目が \"AT\" で始まっていません"},
        ListingCase{"lower_case_at", "at&k3\r\n" + kFinalOk, "1 行目が \"AT\" で始まっていません"},
        // The update's own dialogue: a file of these would restart the TA
        // into its loader and answer its prompts.
        ListingCase{"update_mode", "AT&Vlup\r\nY\r\nY\r\n" + kFinalOk, "1 行目 \"AT&Vlup\" はバージョンアップの手順のコマンドです"},
        ListingCase{"yes_alone", "ATS0=0\r\nY\r\n" + kFinalOk, "2 行目 \"Y\" は TA の確認への答えです"},
        ListingCase{"no_alone", "ATS0=0\r\nn\r\n" + kFinalOk, "2 行目 \"n\" は TA の確認への答えです"},
        ListingCase{"restart", "ATS0=0\r\nAT%MLR\r\n" + kFinalOk, "2 行目 \"AT%MLR\" はバージョンアップの手順のコマンドです"},
        ListingCase{"restart_in_a_line", "ATS0=0%mlr\r\n" + kFinalOk, "はバージョンアップの手順のコマンドです"},
        ListingCase{"closing_command_early", "AT\\T99\r\nATS0=0\r\n" + kFinalOk, "はバージョンアップの手順のコマンドです"},
        ListingCase{"line_too_long", "ATS0=0\r\nAT" + Repeated('S', kSettingsLineMax - 1) + "\r\n" + kFinalOk,
                    "2 行目が長すぎます (257 バイト"},
        // Line ends an editor turned into LF alone make one long line.
        ListingCase{"lf_line_ends", [] {
                      std::string s;
                      for (int i = 0; i < 40; ++i) s += "ATS" + std::to_string(100 + i) + "=0\n";
                      return s + kFinalOk;
                    }(),
                    "1 行目が長すぎます"},
        ListingCase{"over_capture_limit", ListingOfSize(kCaptureMaxlen + 1), "大きすぎます"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, ReadsAListingBackByteForByte) {
  TempDir dir;
  WriteAll(dir / "saved.txt", kListing);
  EXPECT_EQ(ReadSettingsFile(dir / "saved.txt"), kListing);
}

TEST(SettingsFile, RefusesWithThePathAndTheReason) {
  TempDir dir;
  WriteAll(dir / "image.bin", std::string("AT\x01\x00\x02\r\n\r\nOK\r\n", 13));
  const std::string missing = dir / "missing.txt";
  // A huge file is refused by its size, not read.
  const std::string huge = dir / "huge.txt";
  { std::ofstream(huge, std::ios::binary); }
  fs::resize_file(huge, 3'000'000'000ull);
  for (const auto& [path, reason] : {std::pair{dir / "image.bin", std::string("ASCII の文字ではありません")},
                                     std::pair{missing, std::string("読めません")},
                                     std::pair{huge, std::string("3000000000 バイト")}}) {
    try {
      ReadSettingsFile(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const SettingsFileError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find(path, 1), std::string::npos) << "the path twice: " << what;
      EXPECT_NE(what.find(reason), std::string::npos) << what;
    }
  }
}

// ------------------------------------------------------------ backups

const system_clock::time_point kWhen = sys_days{2026y / 12 / 15} + 16h + 34min + 5s + 123ms;

TEST(SettingsBackup, NameSortsByTimeAndCarriesTheTasIdAndVersion) {
  EXPECT_EQ(SettingsBackupName("RM620", "1.00", kWhen), "settings-20261215T163405.123Z-RM620-1.00.txt");
  // Whatever the TA says, the name stays one plain name in the folder.
  EXPECT_EQ(SettingsBackupName("../x/y\\z", "1:0*", kWhen), "settings-20261215T163405.123Z-.._x_y_z-1_0_.txt");
  EXPECT_EQ(SettingsBackupName("..", "", kWhen), "settings-20261215T163405.123Z-_..-_.txt");
  EXPECT_LT(SettingsBackupName("ZZ", "9", kWhen), SettingsBackupName("AA", "0", kWhen + 1ms));
}

TEST(SettingsBackup, IsWrittenIntoAFolderMadeForIt) {
  TempDir dir;
  const std::string folder = dir / "state/ta-verup";
  const std::string path = WriteSettingsBackup(kListing, "RM620", "1.00", folder, kWhen);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
  EXPECT_EQ(fs::path(path).filename(), "settings-20261215T163405.123Z-RM620-1.00.txt");
  EXPECT_EQ(ReadAll(path), kListing);
  EXPECT_EQ(ReadSettingsFile(path), kListing);
  // TAs updated at once in the same millisecond keep a backup each.
  const std::string second = WriteSettingsBackup("ATS0=1\r\n" + kFinalOk, "RM620", "1.00", folder, kWhen);
  EXPECT_NE(second, path);
  EXPECT_EQ(ReadAll(path), kListing);
  EXPECT_EQ(ReadAll(second), "ATS0=1\r\n" + kFinalOk);
  // Nothing but the backups themselves: no temporary file is left.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{fs::path(path).filename().string(), fs::path(second).filename().string()}));
}

TEST(SettingsBackup, KeepsTheNewestTwentyAndWhatIsYoungerThanADay) {
  TempDir dir;
  const std::string folder = dir.str();
  WriteAll(dir / "notes.txt", "mine");  // not a backup: never touched
  // 25 written two hours apart: the five oldest are older than a day.
  std::vector<std::string> written;
  for (int i = 0; i < 25; ++i)
    written.push_back(WriteSettingsBackup(kListing, "RM620", "1.00", folder, kWhen + hours(2 * i)));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(fs::exists(written[i]), i >= 5) << i;
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));

  // 30 within the hour (a rack updated at once): all are kept.
  TempDir rack;
  for (int i = 0; i < 30; ++i) WriteSettingsBackup(kListing, "RM620", "1.00", rack.str(), kWhen + minutes(i));
  EXPECT_EQ(std::distance(fs::directory_iterator(rack.str()), fs::directory_iterator()), 30);
}

TEST(SettingsBackup, AFolderThatCannotBeMadeIsAnErrorAndLeavesNothing) {
  TempDir dir;
  WriteAll(dir / "file", "x");
  EXPECT_THROW(WriteSettingsBackup(kListing, "RM620", "1.00", dir / "file/ta-verup", kWhen), EInOutError);
  EXPECT_THROW(WriteSettingsBackup(kListing, "RM620", "1.00", "", kWhen), EInOutError);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);
}

TEST(SettingsBackup, ANewFileNeverReplacesOneThatIsThere) {
  TempDir dir;
  EXPECT_TRUE(WriteNewFileAtomically(dir / "f.txt", "first"));
  EXPECT_FALSE(WriteNewFileAtomically(dir / "f.txt", "second"));
  EXPECT_EQ(ReadAll(dir / "f.txt"), "first");
  // Nothing half-written is left beside it.
  EXPECT_EQ(FileNamesIn(dir.str()), std::vector<std::string>{"f.txt"});
}

TEST(SettingsBackup, BackupsWrittenAtOnceInTheSameMillisecondAllSurvive) {
  // Several programs updating TAs of the same kind at the same moment.
  TempDir dir;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      WriteSettingsBackup("ATS0=" + std::to_string(i) + "\r\n" + kFinalOk, "RM620", "1.00", dir.str(), kWhen);
    });
  for (auto& w : writers) w.join();
  std::set<std::string> listings;
  for (const auto& name : FileNamesIn(dir.str())) listings.insert(ReadAll(dir / name));
  EXPECT_EQ(listings.size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace tav::test
