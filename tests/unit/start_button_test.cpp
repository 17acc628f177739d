// The Start button before the port is opened: the file name in the box
// against the chosen path, the two file checks, the header read and the new
// version's label; and what FormCreate prepares for it.
//
// Clicks go through the event loop as posted tasks, as the faces deliver
// them, so an error escaping the handler reaches the general error report
// the way it does in the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "shell/main_form.h"
#include "shell/ver_check.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "support/rig.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChooseFile = "ファイル名を選択して下さい。";
constexpr const char* kFileMissing = "指定されたファイルが見つかりません。";
constexpr const char* kSelectionCheck = "選択確認";
constexpr const char* kTitle = "ISDN TA バージョンアップ ユーティリティ";
constexpr const char* kReadPastEnd = "ファイルの末尾以降を読み取りました";
constexpr const char* kTooLarge = "ファイルが大きすぎます";
constexpr const char* kPortUnusable = "指定されたポートは使用できません。";

const std::string kInit = "ATE0Q0V1\\Q3\r";
const std::string kIdentify = "ATI3\\I1\r";
const std::string kVersion = "AT\\I\r";

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() / ("tav_start_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program with its start-up argument and the simulated TA on its port.
struct StartRig {
  explicit StartRig(const std::string& first_arg = {}) : rig(first_arg), ta(rig.loop, rig.device) {
    rig.ui.boxes.clear();  // the start-up question
    main().Show();         // a hidden button cannot be pressed
    // The version dialog is answered "いいえ": these tests end there.
    rig.ui.on_modal = [this](TForm& f) {
      dialog_upver = static_cast<TVerCheckDlg&>(f).Lb_upver.Caption();
      return ModalResult::Cancel;
    };
  }
  TMain_Form& main() { return rig.main(); }

  // Browse with the file dialog answering `path`.
  void Browse(const std::string& path) {
    rig.ui.open_file_result = path;
    main().Bt_ref.Click();
  }
  // Start pressed; the click runs from the event loop.
  void PressStart() {
    rig.loop.Post([this] { main().Bt_jikkou.Click(); });
    rig.loop.RunFor(Ms(1));
  }
  // Lets the run go on until it has ended.
  bool RunToEnd() {
    return rig.loop.RunUntil([this] { return main().Run.Comm_phase == Phase::Idle && main().Enabled() && !main().Run.Task_flag; },
                             Ms(120000));
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : rig.ui.boxes) out.push_back(b.text);
    return out;
  }

  Rig rig;
  sim::InProcessTa ta;
  std::optional<std::string> dialog_upver;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Nothing of the run started: no port opened, nothing sent, window usable,
// no phase, the image closed.
void ExpectNoRun(StartRig& r) {
  EXPECT_EQ(r.rig.device.OpenCount(), 0);
  EXPECT_EQ(r.rig.device.OpenFailures(), 0);
  EXPECT_EQ(r.ta.HostBytes(), "");
  EXPECT_TRUE(r.main().Enabled());
  EXPECT_EQ(r.main().Run.Comm_phase, Phase::Idle);
  EXPECT_FALSE(r.main().Run.Bpg_file.IsOpen());
  EXPECT_FALSE(r.dialog_upver.has_value());
}

// ------------------------------------------------------------ FormCreate

TEST(StartFormCreate, PreparesTheUpdateState) {
  Rig rig;
  auto& m = rig.main();
  EXPECT_EQ(m.Run.Link.Rbuf, m.Run.Link.Buf);
  EXPECT_EQ(m.Run.Link.Rbuf_maxlen, 256);
  EXPECT_EQ(m.Run.Comm_phase, Phase::Idle);
  EXPECT_EQ(m.Run.Val_recvcnt, 0);
  EXPECT_EQ(m.Run.Task_flag, kFalse);
  EXPECT_EQ(m.Run.Link.Comm1_Open_flag, kFalse);
  EXPECT_EQ(m.CBox_com.Text(), "COM1");
  EXPECT_EQ(m.CBox_bps.ItemIndex(), 1);
  EXPECT_EQ(m.CBox_bps.Text(), "115200");
  EXPECT_EQ(m.Image_path, "");
  EXPECT_EQ(m.Ed_filename.Text(), "");
  EXPECT_TRUE(m.Run.GuardsIntact());
}

struct ArgCase {
  const char* name;
  std::string arg;
  std::string box;  // the file-name part
};

class StartArgument : public ::testing::TestWithParam<ArgCase> {};

TEST_P(StartArgument, KeepsThePathAndShowsTheFileName) {
  Rig rig(GetParam().arg);
  EXPECT_EQ(rig.main().Image_path, GetParam().arg);
  EXPECT_EQ(rig.main().Ed_filename.Text(), GetParam().box);
}

const ArgCase kArgCases[] = {
    {"absolute", "/srv/fw/RM620.bin", "RM620.bin"},
    {"relative", "fw/new/RM620.bin", "RM620.bin"},
    {"bare_name", "RM620.bin", "RM620.bin"},
#ifdef _WIN32
    // Windows splits at "\\", "/" and ":".
    {"drive_and_backslashes", "C:\\fw\\RM620.bin", "RM620.bin"},
    {"drive_relative", "D:RM620.bin", "RM620.bin"},
#else
    // "/" is this platform's only separator.
    {"backslash_and_colon_are_name_bytes", "C:\\fw\\RM620.bin", "C:\\fw\\RM620.bin"},
#endif
    {"ends_in_separator", "fw/", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartArgument, ::testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the file checks

TEST(StartButton, EmptyBoxAsksForAFileName) {
  TempDir dir;
  sim::WriteImage(dir / "RM620.bin", {});
  StartRig r;
  r.Browse(dir / "RM620.bin");
  r.main().Ed_filename.SetText("");
  r.PressStart();
  ASSERT_EQ(r.rig.ui.boxes.size(), 1u);
  EXPECT_EQ(r.rig.ui.boxes[0].text, kChooseFile);
  EXPECT_EQ(r.rig.ui.boxes[0].caption, kSelectionCheck);
  EXPECT_EQ(r.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_EQ(r.rig.ui.boxes[0].buttons, MsgButtons::Ok);
  // The empty text replaced the chosen path first.
  EXPECT_EQ(r.main().Image_path, "");
  ExpectNoRun(r);
}

// A box naming no file: the chosen path is replaced by what the box says
// when the two differ, and the check looks at that.
struct MissingCase {
  const char* name;
  bool browse;          // a real image chosen first
  std::string typed;    // then this in the box (relative to the temporary folder when `in_dir`)
  bool in_dir;          // `typed` names something in the temporary folder
  bool make_folder;     // ... which is a folder
  std::string bpg_filename;  // expected afterwards ("" : the folder's path)
};

class StartMissingFile : public ::testing::TestWithParam<MissingCase> {};

TEST_P(StartMissingFile, SaysTheFileCannotBeFound) {
  const MissingCase& c = GetParam();
  TempDir dir;
  sim::WriteImage(dir / "RM620.bin", {});
  StartRig r;
  if (c.browse) r.Browse(dir / "RM620.bin");
  std::string expected = c.bpg_filename;
  if (c.in_dir) {
    if (c.make_folder) fs::create_directories(dir / c.typed);
    r.main().Image_path = dir / c.typed;
    expected = dir / c.typed;
  }
  r.main().Ed_filename.SetText(c.typed);
  r.PressStart();
  ASSERT_EQ(r.rig.ui.boxes.size(), 1u);
  EXPECT_EQ(r.rig.ui.boxes[0].text, kFileMissing);
  EXPECT_EQ(r.rig.ui.boxes[0].caption, kSelectionCheck);
  EXPECT_EQ(r.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_EQ(r.rig.ui.boxes[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(r.main().Image_path, expected);
  ExpectNoRun(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartMissingFile,
    ::testing::Values(
        MissingCase{"typed_name_without_browse", false, "RM620-none.bin", false, false, "RM620-none.bin"},
        // Only the letter case edited: the typed text replaces the whole path.
        MissingCase{"edited_letter_case", true, "rm620.bin", false, false, "rm620.bin"},
        MissingCase{"a_folder", false, "RM620.dir", true, true, ""},
        MissingCase{"vanished_after_browse", false, "RM620-gone.bin", true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ header read

// Images that cannot be sent are refused here, before the port is opened,
// so the TA is never erased for them: shorter than the header, with less
// payload than the 4-byte trailer, or too large for the 32-bit size the TA
// is told (sparse files past 4 GiB).
struct RefusedImageCase {
  const char* name;
  std::int64_t size;
  const char* text;
};

class StartRefusedImage : public ::testing::TestWithParam<RefusedImageCase> {};

TEST_P(StartRefusedImage, GoesToTheGeneralErrorReport) {
  const RefusedImageCase& c = GetParam();
  TempDir dir;
  const std::string header("1.01 RM620\0\0\0\0\0\0" "0001A000", 24);
  WriteBytes(dir / "RM620.bin", header.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(c.size, 24))));
  fs::resize_file(dir / "RM620.bin", static_cast<std::uintmax_t>(c.size));
  StartRig r;
  r.Browse(dir / "RM620.bin");
  r.rig.ver().Lb_upver.SetCaption("before");
  r.PressStart();
  ASSERT_EQ(r.rig.ui.boxes.size(), 1u);
  EXPECT_EQ(r.rig.ui.boxes[0].text, c.text);
  EXPECT_EQ(r.rig.ui.boxes[0].caption, kTitle);
  EXPECT_EQ(r.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_EQ(r.rig.ui.boxes[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(r.rig.ver().Lb_upver.Caption(), "before");
  ExpectNoRun(r);

  // Called directly, the handler lets the error out rather than hiding it.
  EXPECT_THROW(r.main().Bt_jikkouClick(), EInOutError);
  EXPECT_EQ(r.rig.device.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StartRefusedImage,
                         ::testing::Values(RefusedImageCase{"empty", 0, kReadPastEnd},
                                           RefusedImageCase{"twenty_three_bytes", 23, kReadPastEnd},
                                           RefusedImageCase{"header_only", 24, kReadPastEnd},
                                           RefusedImageCase{"short_of_the_trailer", 27, kReadPastEnd},
                                           RefusedImageCase{"past_the_32_bit_size", 28 + 4294967296LL, kTooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ on to the run

TEST(StartButton, SetsTheNewVersionLabelBeforeThePortIsOpened) {
  TempDir dir;
  sim::ImageSpec image_spec;
  image_spec.version = "\x82\xa0.1";  // "あ" in the ANSI code page, then ".1"
  sim::WriteImage(dir / "RM620.bin", image_spec);
  StartRig r;
  r.rig.device.SetPresent(false);
  r.Browse(dir / "RM620.bin");
  r.PressStart();
  EXPECT_EQ(r.rig.ver().Lb_upver.Caption(), "あ.1");
  EXPECT_EQ(r.main().Run.Bpg_ver, "\x82\xa0.1");
  EXPECT_EQ(r.BoxTexts(), std::vector<std::string>{kPortUnusable});
  EXPECT_EQ(r.rig.device.OpenFailures(), 1);
  EXPECT_TRUE(r.main().Enabled());
  EXPECT_EQ(r.ta.HostBytes(), "");
}

// Which path Start uses, after the argument, Browse or typing.
struct PathCase {
  const char* name;
  std::string arg;       // start-up argument (in the temporary folder), or none
  std::string browse;    // file chosen with Browse (in the temporary folder), or none
  std::string typed;     // then typed into the box; "" : untouched
  bool typed_in_dir;     // the typed text is the full path of a file in the folder
  std::string version;   // of the image Start must take
};

class StartPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(StartPath, StartsTheRunWithTheRightImage) {
  const PathCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, version] : {std::pair{"RM620.bin", "1.01"}, std::pair{"RM620B.bin", "1.02"}}) {
    sim::ImageSpec image_spec;
    image_spec.version = version;
    sim::WriteImage(dir / name, image_spec);
  }
  StartRig r(c.arg.empty() ? std::string() : dir / c.arg);
  if (!c.browse.empty()) r.Browse(dir / c.browse);
  if (!c.typed.empty()) r.main().Ed_filename.SetText(c.typed_in_dir ? dir / c.typed : c.typed);

  // A typed bare name is taken from the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  r.PressStart();
  fs::current_path(cwd);

  ASSERT_TRUE(r.RunToEnd()) << r.ta.Dump();
  EXPECT_EQ(r.main().Run.Bpg_ver, c.version);
  EXPECT_EQ(r.dialog_upver, c.version);
  EXPECT_EQ(r.BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(r.ta.HostBytes(), kInit + kIdentify + kVersion);
  EXPECT_FALSE(r.rig.device.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartPath,
    ::testing::Values(PathCase{"argument_full_path", "RM620B.bin", "", "", false, "1.02"},
                      PathCase{"browse_untouched", "", "RM620B.bin", "", false, "1.02"},
                      PathCase{"browse_then_typed_full_path", "", "RM620.bin", "RM620B.bin", true, "1.02"},
                      PathCase{"argument_then_typed_bare_name", "RM620.bin", "", "RM620B.bin", false, "1.02"},
                      PathCase{"typed_without_browse", "", "", "RM620.bin", false, "1.01"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::test
