// Fonts of the native windows, chosen explicitly: the face a form or
// control names, then the Japanese Gothic faces the system has, so that no
// text falls back to a face without Japanese glyphs.
#pragma once

#include "app/win32/forms/windows_api.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tav {

class Control;
class TForm;

// The faces tried for `face`, in order: the face itself, its other
// spelling, the Japanese Gothic faces of Windows, then those of other
// systems (Wine on Linux has IPA or Noto CJK).
std::vector<std::wstring> FaceCandidates(const std::string& face);

// Whether the system has `face` with Japanese (Shift-JIS) glyphs; with
// `japanese` false, whether it has the face at all.
bool FaceInstalled(const std::wstring& face, bool japanese);

// The face used for `face`: the first candidate installed with Japanese
// glyphs; a face without Japanese letters ("Terminal" for the gauge's
// digits) is taken as it is when installed. Looked up once per name.
std::wstring ChooseFace(const std::string& face, bool japanese = true);

// The fonts of one program, made once and kept until it ends.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache();

  // `px` is the character height in pixels (the em, not the cell).
  HFONT Get(const std::string& face, int px, bool bold, bool japanese = true);
  // The font of a control: its own face and height, or its form's.
  HFONT For(const Control& c, const TForm& form);
  // The same font narrowed so that `text` fits `width` pixels, and made a
  // little smaller where its cell is taller than `height` (a fixed-size
  // label whose text the chosen face draws wider or taller); 0: no limit.
  HFONT Narrowed(HFONT font, const std::wstring& text, int width, int height = 0);

 private:
  std::map<std::tuple<std::string, int, bool, bool>, HFONT> fonts_;
  std::map<std::tuple<HFONT, int, int>, HFONT> narrowed_;
};

// Text extent of `text` in `font`.
SIZE TextExtent(HFONT font, const std::wstring& text);

}  // namespace tav
