#include "app/win32/forms/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "app/win32/forms/fonts.h"

namespace tav {
namespace {

struct Rgb {
  double r, g, b;
};

Rgb FromHex(std::uint32_t rgb) { return {double((rgb >> 16) & 0xff), double((rgb >> 8) & 0xff), double(rgb & 0xff)}; }

Rgb Mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

bool InEllipse(double x, double y, double left, double top, double w, double h) {
  const double dx = (x - (left + w / 2)) / (w / 2), dy = (y - (top + h / 2)) / (h / 2);
  return dx * dx + dy * dy <= 1.0;
}

using Polygon = std::vector<std::pair<double, double>>;

bool InPolygon(const Polygon& p, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const auto [xi, yi] = p[i];
    const auto [xj, yj] = p[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// A shape's colour at a point, or nothing outside it.
using Shader = std::function<std::optional<Rgb>(double x, double y)>;

// Inside `inside`, with a one-pixel edge of `edge` where a neighbour a
// pixel away is outside.
std::optional<Rgb> Outlined(const std::function<bool(double, double)>& inside, double x, double y, Rgb fill,
                            Rgb edge) {
  if (!inside(x, y)) return std::nullopt;
  if (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1)) return edge;
  return fill;
}

Shader Logo(int, int h) {
  const double d = h - 2;
  return [d](double x, double y) -> std::optional<Rgb> {
    if (!InEllipse(x, y, 1, 1, d, d)) return std::nullopt;
    // A wave through the round mark.
    const double t = (x - (1 + d * 0.12)) / (d * 0.78);
    if (t >= 0 && t <= 1) {
      const double cy = 1 + d / 2 + d * (0.08 - 0.20 * t) - d * 0.18 * std::sin(2 * 3.14159265358979 * t);
      if (std::abs(y - cy) <= d * 0.065) return FromHex(0xffffff);
    }
    return Mix(FromHex(0x1e5ac8), FromHex(0x0a236e), ((x - 1) + (y - 1)) / (2 * d));
  };
}

Shader Info(int w, int h) {
  const double bl = 1, bt = 1, bw = w - 3, bh = h * 0.78;
  const Polygon tail{{w * 0.28, bt + bh - h * 0.08}, {w * 0.16, h - 1.5}, {w * 0.50, bt + bh - h * 0.04}};
  const double cx = bl + bw / 2, u = bh / 10.0;
  return [=](double x, double y) -> std::optional<Rgb> {
    auto inside = [&](double px, double py) { return InEllipse(px, py, bl, bt, bw, bh) || InPolygon(tail, px, py); };
    const double gx = cx - w * 0.15, gy = bt + bh / 2 - h * 0.15;
    const double dist = std::hypot(x - gx, y - gy) / (w * 0.7);
    auto c = Outlined(inside, x, y, Mix(FromHex(0xfffbc8), FromHex(0xf5c81e), dist), FromHex(0x9a6e00));
    if (!c) return c;
    // The letter i: a dot and a stem.
    const double dot_y = bt + 2.4 * u, r = 1.15 * u;
    const bool dot = std::hypot(x - cx, y - dot_y) <= r;
    const bool stem = x >= cx - u && x <= cx + u && y >= bt + 4.2 * u && y <= bt + 8.8 * u;
    if (dot || stem) return FromHex(0x1040b0);
    return c;
  };
}

Shader Arrow(int w, int h) {
  const double m = 1.5, head_x = w * 0.55;
  const Polygon arrow{{m, h * 0.30},     {head_x, h * 0.30}, {head_x, m},        {w - m, h / 2.0},
                      {head_x, h - m},   {head_x, h * 0.70}, {m, h * 0.70}};
  return [=](double x, double y) -> std::optional<Rgb> {
    auto inside = [&](double px, double py) { return InPolygon(arrow, px, py); };
    return Outlined(inside, x, y, Mix(FromHex(0xfff06e), FromHex(0xf0b400), y / h), FromHex(0xa06e00));
  };
}

// The logo's lettering, beside the round mark.
void DrawLogoText(HDC dc, int w, int h) {
  std::wstring face = L"Arial";
  for (const wchar_t* f : {L"Arial", L"Tahoma", L"DejaVu Sans", L"Liberation Sans"})
    if (FaceInstalled(f, false)) {
      face = f;
      break;
    }
  LOGFONTW lf{};
  lf.lfHeight = -static_cast<LONG>(std::lround(h * 0.68));
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = TRUE;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0x0a, 0x23, 0x6e));
  SetTextCharacterExtra(dc, 1);
  RECT r{h + 4, 0, w, h};
  DrawTextW(dc, L"QUORVEL", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

}  // namespace

std::vector<std::uint32_t> PicturePixels(const std::string& name, int width, int height, COLORREF ground) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const Rgb bg{double(GetRValue(ground)), double(GetGValue(ground)), double(GetBValue(ground))};
  Shader shade;
  if (name == "logo")
    shade = Logo(width, height);
  else if (name == "info")
    shade = Info(width, height);
  else if (name == "arrow")
    shade = Arrow(width, height);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
  constexpr int kSamples = 4;  // per axis: 16 samples smooth the edges
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const double fx = x + (sx + 0.5) / kSamples, fy = y + (sy + 0.5) / kSamples;
          const Rgb c = shade ? shade(fx, fy).value_or(bg) : bg;
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      constexpr double n = kSamples * kSamples;
      auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
      px[static_cast<std::size_t>(y) * width + x] =
          (channel(sum.r / n) << 16) | (channel(sum.g / n) << 8) | channel(sum.b / n);
    }
  return px;
}

HBITMAP MakePicture(const std::string& name, int width, int height, COLORREF ground) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return bmp;
  const std::vector<std::uint32_t> px = PicturePixels(name, width, height, ground);
  std::memcpy(bits, px.data(), px.size() * sizeof(std::uint32_t));
  if (name == "logo") {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    DrawLogoText(dc, width, height);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  return bmp;
}

}  // namespace tav
