// Standard output to a pipe or a file: in the console's output code page
// when the program has a console (PowerShell 5.1 decodes a native
// program's output with it), UTF-8 without one and for JSON.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

#include "app/cli/win32_console.h"

namespace tav::cli {
namespace {

// "バージョンアップ" in Shift-JIS (code page 932).
const std::string kSjis = "\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x83\x41\x83\x62\x83\x76";

TEST(PipeCodePage, TheConsolesWhenThereIsOneElseUtf8) {
  EXPECT_EQ(PipeCodePage(932), 932u);
  EXPECT_EQ(PipeCodePage(437), 437u);
  EXPECT_EQ(PipeCodePage(CP_UTF8), static_cast<UINT>(CP_UTF8));  // after chcp 65001
  EXPECT_EQ(PipeCodePage(0), static_cast<UINT>(CP_UTF8));        // no console
}

TEST(PipeCodePage, TextInTheCodePage) {
  EXPECT_EQ(InCodePage("バージョンアップ", 932), kSjis);
  EXPECT_EQ(InCodePage("バージョンアップ", CP_UTF8), "バージョンアップ");
  EXPECT_EQ(InCodePage("COM12: 45 %\n", 932), "COM12: 45 %\n");
  // A character the code page lacks is told as "?", never dropped.
  EXPECT_EQ(InCodePage("✓", 932), "?");
}

// What a reader of the pipe receives, written in `code_page`, the text
// handed over in pieces that cut a character in two.
std::string ThroughAPipe(UINT code_page, bool json) {
  HANDLE read = nullptr, write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16));
  {
    Win32OutBuf buf(write, code_page);
    if (json) buf.WriteUtf8();
    std::ostream out(&buf);
    const std::string text = "状態: バージョンアップ中\n";
    out << text.substr(0, 5) << std::flush << text.substr(5) << std::flush;
  }
  CloseHandle(write);
  std::string got;
  char chunk[256];
  DWORD n = 0;
  while (ReadFile(read, chunk, sizeof chunk, &n, nullptr) && n > 0) got.append(chunk, n);
  CloseHandle(read);
  return got;
}

TEST(PipeCodePage, APipeReadsInTheConsolesCodePageAndJsonInUtf8) {
  EXPECT_EQ(ThroughAPipe(932, false), "\x8f\xf3\x91\xd4: " + kSjis + "\x92\x86\n");
  EXPECT_EQ(ThroughAPipe(CP_UTF8, false), "状態: バージョンアップ中\n");
  EXPECT_EQ(ThroughAPipe(932, true), "状態: バージョンアップ中\n");
}

}  // namespace
}  // namespace tav::cli
