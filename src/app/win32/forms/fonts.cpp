#include "app/win32/forms/fonts.h"

#include <algorithm>
#include <cwchar>

#include "forms/controls.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

// Faces that name the same font in other spellings.
const std::pair<const wchar_t*, const wchar_t*> kAliases[] = {
    {L"ＭＳ Ｐゴシック", L"MS PGothic"},
    {L"ＭＳ ゴシック", L"MS Gothic"},
    {L"ＭＳ ＵＩ ゴシック", L"MS UI Gothic"},
};

// Japanese Gothic faces: Windows' own (proportional first, as the forms
// were laid out in them), then those of other systems.
const wchar_t* const kFallbacks[] = {
    L"MS UI Gothic", L"ＭＳ Ｐゴシック", L"MS PGothic", L"Yu Gothic UI", L"Meiryo UI", L"Meiryo",
    L"Yu Gothic",    L"ＭＳ ゴシック",   L"MS Gothic",  L"IPAPGothic",   L"IPA Pゴシック", L"Noto Sans CJK JP",
    L"IPAGothic",    L"VL PGothic",     L"TakaoPGothic",
};

int CALLBACK NoteFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

int CALLBACK NoteFirstFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM out) {
  auto* name = reinterpret_cast<std::wstring*>(out);
  // Vertical-writing faces ("@...") and bitmap faces are no good for labels.
  if (lf->lfFaceName[0] == L'@' || !(type & TRUETYPE_FONTTYPE)) return 1;
  const std::wstring face = lf->lfFaceName;
  if (name->empty() || (face.find(L"Gothic") != std::wstring::npos && name->find(L"Gothic") == std::wstring::npos))
    *name = face;
  return 1;
}

// Any face with Japanese glyphs, a Gothic one if there is one.
std::wstring AnyJapaneseFace() {
  std::wstring name;
  LOGFONTW lf{};
  lf.lfCharSet = SHIFTJIS_CHARSET;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &lf, NoteFirstFamily, reinterpret_cast<LPARAM>(&name), 0);
  ReleaseDC(nullptr, dc);
  return name;
}

}  // namespace

std::vector<std::wstring> FaceCandidates(const std::string& face) {
  std::vector<std::wstring> out;
  auto add = [&out](const std::wstring& f) {
    if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  const std::wstring wide = Utf8ToWide(face);
  add(wide);
  for (const auto& [a, b] : kAliases) {
    if (wide == a) add(b);
    if (wide == b) add(a);
  }
  for (const wchar_t* f : kFallbacks) add(f);
  return out;
}

bool FaceInstalled(const std::wstring& face, bool japanese) {
  if (face.empty() || face.size() >= LF_FACESIZE) return false;
  LOGFONTW lf{};
  lf.lfCharSet = japanese ? SHIFTJIS_CHARSET : DEFAULT_CHARSET;
  std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &lf, NoteFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

std::wstring ChooseFace(const std::string& face, bool japanese) {
  static std::map<std::pair<std::string, bool>, std::wstring> chosen;
  const auto key = std::make_pair(face, japanese);
  if (auto it = chosen.find(key); it != chosen.end()) return it->second;
  std::wstring result;
  if (!japanese && FaceInstalled(Utf8ToWide(face), false)) result = Utf8ToWide(face);
  for (const std::wstring& f : FaceCandidates(face)) {
    if (!result.empty()) break;
    if (FaceInstalled(f, true)) result = f;
  }
  if (result.empty()) result = AnyJapaneseFace();
  if (result.empty()) result = Utf8ToWide(face);  // nothing Japanese at all: let the system pick
  chosen[key] = result;
  return result;
}

FontCache::~FontCache() {
  for (auto& [key, f] : narrowed_) DeleteObject(f);
  for (auto& [key, f] : fonts_) DeleteObject(f);
}

HFONT FontCache::Get(const std::string& face, int px, bool bold, bool japanese) {
  const auto key = std::make_tuple(face, px, bold, japanese);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  LOGFONTW lf{};
  lf.lfHeight = -px;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = japanese ? SHIFTJIS_CHARSET : DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring chosen = ChooseFace(face, japanese);
  std::wcsncpy(lf.lfFaceName, chosen.c_str(), LF_FACESIZE - 1);
  HFONT f = CreateFontIndirectW(&lf);
  fonts_[key] = f;
  return f;
}

HFONT FontCache::For(const Control& c, const TForm& form) {
  const std::string& face = c.FontName.empty() ? form.DefaultFontName : c.FontName;
  const int px = c.FontPx > 0 ? c.FontPx : form.DefaultFontPx;
  // The gauge's face only draws digits; every other control shows Japanese.
  const bool japanese = dynamic_cast<const TGauge*>(&c) == nullptr;
  return Get(face, px, c.Bold, japanese);
}

HFONT FontCache::Narrowed(HFONT font, const std::wstring& text, int width, int height) {
  const SIZE full = TextExtent(font, text);
  const bool too_wide = width > 0 && full.cx > width, too_tall = height > 0 && full.cy > height;
  if (!too_wide && !too_tall) return font;
  // Keyed by the width the text gets, so a changing text reuses fonts.
  const int key_width = too_wide ? static_cast<int>(static_cast<long long>(width) * 1000 / full.cx) : 1000;
  const auto key = std::make_tuple(font, key_width, too_tall ? height : 0);
  if (auto it = narrowed_.find(key); it != narrowed_.end()) return it->second;
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  HFONT f = nullptr;
  auto remake = [&] {
    if (f != nullptr) DeleteObject(f);
    f = CreateFontIndirectW(&lf);
  };
  // A face whose cell is taller than the box (more leading than the face
  // the form names): a pixel or two smaller, so that no line is cut.
  if (too_tall && lf.lfHeight < 0) {
    lf.lfHeight = std::min<LONG>(-1, lf.lfHeight + (full.cy - height));
    remake();
    for (int i = 0; i < 4 && TextExtent(f, text).cy > height && lf.lfHeight < -1; ++i) {
      ++lf.lfHeight;
      remake();
    }
  }
  if (too_wide) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f != nullptr ? f : font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    lf.lfWidth = std::max<LONG>(1, tm.tmAveCharWidth * key_width / 1000);
    remake();
    // Average widths are coarse: narrow further until it fits.
    for (int i = 0; i < 4 && TextExtent(f, text).cx > width && lf.lfWidth > 1; ++i) {
      --lf.lfWidth;
      remake();
    }
  }
  narrowed_[key] = f;
  return f;
}

SIZE TextExtent(HFONT font, const std::wstring& text) {
  SIZE size{0, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace tav
