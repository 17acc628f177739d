// Helpers for driving native windows from a test: PNG screenshots of the
// screen, finding windows by class and process, reading and pressing
// message boxes, waiting for a condition with a generous limit.
#pragma once

#include "app/win32/forms/windows_api.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tav::win32_test {

// Writes 0x00RRGGBB pixels (row by row from the top) as a PNG file.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels);

// The screen's pixels in `r` (screen coordinates), as 0x00RRGGBB.
std::vector<std::uint32_t> CaptureScreen(const RECT& r);

// A screenshot of a window's client area (what Xvfb shows without a window
// manager), written to `path`. False when it could not be written.
bool ShotOfClientArea(HWND w, const std::string& path);

// Polls `done` (pumping this thread's messages between polls) until it
// holds or `limit_ms` pass.
bool WaitFor(const std::function<bool()>& done, int limit_ms = 30000);

// Top-level windows of class `cls`, of process `pid` (0: any), visible only
// when `visible_only`.
std::vector<HWND> FindTopLevel(const std::wstring& cls, DWORD pid = 0, bool visible_only = true);

std::wstring TextOf(HWND w);
std::wstring ClassOf(HWND w);

// A message box of the system (dialog class "#32770") as a test sees it.
struct Box {
  HWND hwnd = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<std::wstring> buttons;  // in the order of their ids: OK, Cancel, Abort, Retry, Ignore, Yes, No
  bool has_icon = false;
};

// The message box now shown by process `pid` (0: any), if any.
bool FindBox(DWORD pid, Box& box);
// Presses the box's button with the id (IDOK, IDYES ...) as a click does.
void PressBoxButton(const Box& box, int id);

// The first window below `top` (at any depth) of class `cls` (any when
// empty) whose text is `text`.
HWND FindChild(HWND top, const std::wstring& cls, const std::wstring& text);

// The direct child of `parent` at the client point, ignoring hidden ones.
HWND ChildAt(HWND parent, int x, int y);

std::string Utf8(const std::wstring& s);

}  // namespace tav::win32_test
