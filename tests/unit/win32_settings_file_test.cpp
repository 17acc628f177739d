// Names Windows takes as devices, given as the settings file to play back
// or as --settings-out: refused, never read as an empty file nor replaced.
#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "image/settings_file.h"

namespace tav {
namespace {

TEST(Win32SettingsFile, TheNullDeviceIsNoListing) {
  try {
    ReadSettingsFile("NUL");
    ADD_FAILURE() << "NUL was read";
  } catch (const SettingsFileError& e) {
    EXPECT_EQ(std::string(e.what()), "NUL: 通常のファイルではありません (デバイス)。");
  }
}

TEST(Win32SettingsOut, ADeviceNameIsRefusedInAnyFolder) {
  for (const std::string& name : {std::string("NUL"), std::string("C:\\temp\\con.txt"), std::string("\\\\.\\COM12"),
                                  std::string("\\\\.\\pipe\\listing")}) {
    try {
      WriteSettingsFile(name, "ATS0=0\r\n\r\nOK\r\n");
      ADD_FAILURE() << name << " was written";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), name + ": 通常のファイルでも名前付きパイプでもないため、書き込みません (デバイス)");
    }
  }
}

}  // namespace
}  // namespace tav
