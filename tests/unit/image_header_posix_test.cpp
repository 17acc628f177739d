/*
 * Checks on POSIX that reading the header of an image file with no permission bits throws
 * EInOutError with the access-denied text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_header.h"
#include "procedure/update_state.h"

namespace tav {
namespace {

TEST(ImageHeaderPosix, RefusedOpenSaysAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto dir = std::filesystem::temp_directory_path() / ("tav_img_denied_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "RM620.bin";
  std::ofstream(path, std::ios::binary) << "1.00_RM620      00000000";
  ::chmod(path.c_str(), 0);
  UpdateState s;
  s.Bpg_filename = path.string();
  try {
    ReadImageHeader(s);
    // Non-fatal on purpose: control still reaches remove_all below, whereas FAIL() would return at
    // once and leave the directory behind.
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), kTextAccessDenied);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tav
