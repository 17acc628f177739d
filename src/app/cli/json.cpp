#include "app/cli/json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace tav::cli {

namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when it is none.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond Unicode are no text.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Every byte that starts no UTF-8 sequence becomes one U+FFFD. The
// library's own replacement takes a cut sequence as one character; one
// per byte keeps how many bytes were lost visible.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = Utf8Length(text, i); n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void MakeValid(Json& json) {
  if (json.is_string()) {
    std::string& text = json.get_ref<std::string&>();
    text = ValidUtf8(text);
  } else if (json.is_structured()) {
    for (Json& value : json) MakeValid(value);
  }
}

}  // namespace

std::string JsonLine(Json json) {
  MakeValid(json);
  const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  // DEL is no control character to the library; readers that show the
  // line should not meet it raw. No byte of a UTF-8 sequence is 0x7F, so
  // every one in the text is a DEL inside a string.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\x7F')
      out += "\\u007f";
    else
      out += c;
  }
  return out;
}

std::string JsonString(const std::string& text) { return JsonLine(Json(text)); }

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json OneDecimal(double number) {
  // The number the text "%.1f" names: the library writes a double as the
  // shortest text that reads back as it, here that same text.
  char n[32];
  std::snprintf(n, sizeof n, "%.1f", std::isfinite(number) ? number : 0.0);
  return std::strtod(n, nullptr);
}

}  // namespace tav::cli
