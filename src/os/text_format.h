// Sentences with named places: Format("{line} 行目が長すぎます", {{"line", 3}}).
// Each sentence stays whole in its layer's texts file, with its values
// where its words put them, whatever order the caller computes them in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tav {

// One value of a sentence, under the name its place has there.
struct TextArg {
  TextArg(std::string_view name, std::string value) : name(name), value(std::move(value)) {}
  TextArg(std::string_view name, const char* value) : name(name), value(value) {}
  TextArg(std::string_view name, std::string_view value) : name(name), value(value) {}
  template <class Number, std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, char>, int> = 0>
  TextArg(std::string_view name, Number value) : name(name), value(std::to_string(value)) {}

  std::string_view name;
  std::string value;
};

// `text` with each "{name}" replaced by the value of that name; a brace
// that names no value stays as it is, and a value is never read for places.
inline std::string Format(std::string_view text, std::initializer_list<TextArg> args) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        const TextArg* found = nullptr;
        for (const TextArg& arg : args)
          if (arg.name == name) found = &arg;
        if (found) {
          out += found->value;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tav
