// The pictures of the forms as bitmaps: "logo", "info" (a yellow balloon
// with an i), "arrow" (a yellow arrow pointing right). They are drawn once,
// smoothed, on the colour of the ground they stand on (a transparent
// picture shows its parent's colour).
#pragma once

#include "app/win32/forms/windows_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tav {

// The picture as 0x00RRGGBB pixels, row by row from the top.
std::vector<std::uint32_t> PicturePixels(const std::string& name, int width, int height, COLORREF ground);

// The same as a bitmap for the screen (a DIB section), with the logo's
// lettering added. The caller deletes it.
HBITMAP MakePicture(const std::string& name, int width, int height, COLORREF ground);

}  // namespace tav
