#include "win32_test_support.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <cstdio>

#include "os/win32/win32_text.h"

namespace tav::win32_test {
namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void Be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  Be32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Be32(out, Crc32(body.data(), body.size()));
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height) return false;
  // Raw rows, each behind filter byte 0.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      raw.push_back(static_cast<std::uint8_t>(p >> 16));
      raw.push_back(static_cast<std::uint8_t>(p >> 8));
      raw.push_back(static_cast<std::uint8_t>(p));
    }
  }
  // A zlib stream of stored blocks: no compression needed for a test picture.
  std::vector<std::uint8_t> z{0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Be32(z, (b << 16) | a);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  Be32(ihdr, static_cast<std::uint32_t>(width));
  Be32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  FILE* f = _wfopen(Utf8ToWide(path).c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<std::uint32_t> CaptureScreen(const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0));
  if (px.empty()) return px;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  const auto* src = static_cast<const std::uint32_t*>(bits);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = src[i] & 0xffffff;
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bmp);
  ReleaseDC(nullptr, screen);
  return px;
}

bool ShotOfClientArea(HWND w, const std::string& path) {
  RECT r{};
  GetClientRect(w, &r);
  POINT tl{0, 0};
  ClientToScreen(w, &tl);
  const RECT screen{tl.x, tl.y, tl.x + r.right, tl.y + r.bottom};
  return WritePng(path, r.right, r.bottom, CaptureScreen(screen));
}

bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit_ms);
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
  return true;
}

namespace {
struct FindArgs {
  std::wstring cls;
  DWORD pid;
  bool visible_only;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if ((a->pid == 0 || pid == a->pid) && ClassOf(w) == a->cls && (!a->visible_only || IsWindowVisible(w)))
    a->found.push_back(w);
  return TRUE;
}
}  // namespace

std::vector<HWND> FindTopLevel(const std::wstring& cls, DWORD pid, bool visible_only) {
  FindArgs a{cls, pid, visible_only, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&a));
  return a.found;
}

std::wstring TextOf(HWND w) {
  // WM_GETTEXT works across processes, where GetWindowText does not for controls.
  const LRESULT n = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(w, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[256] = {};
  GetClassNameW(w, name, 256);
  return name;
}

bool FindBox(DWORD pid, Box& box) {
  for (HWND w : FindTopLevel(L"#32770", pid)) {
    box = Box{};
    box.hwnd = w;
    box.caption = TextOf(w);
    if (HWND t = GetDlgItem(w, 0xffff)) box.text = TextOf(t);
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO})
      if (HWND b = GetDlgItem(w, id); b && IsWindowVisible(b)) box.buttons.push_back(TextOf(b));
    // The icon is a STATIC with SS_ICON.
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (_wcsicmp(ClassOf(c).c_str(), L"Static") == 0 && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(c))
        box.has_icon = true;
    return true;
  }
  return false;
}

void PressBoxButton(const Box& box, int id) {
  if (HWND b = GetDlgItem(box.hwnd, id)) PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
}

namespace {
struct ChildArgs {
  std::wstring cls, text;
  HWND found = nullptr;
};

BOOL CALLBACK MatchChild(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<ChildArgs*>(p);
  if ((a->cls.empty() || _wcsicmp(ClassOf(w).c_str(), a->cls.c_str()) == 0) && TextOf(w) == a->text) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND FindChild(HWND top, const std::wstring& cls, const std::wstring& text) {
  ChildArgs a{cls, text};
  EnumChildWindows(top, MatchChild, reinterpret_cast<LPARAM>(&a));
  return a.found;
}

HWND ChildAt(HWND parent, int x, int y) {
  return ChildWindowFromPointEx(parent, POINT{x, y}, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

}  // namespace tav::win32_test
