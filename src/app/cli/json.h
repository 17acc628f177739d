// --json's objects are nlohmann/json's ordered objects (keys in the order
// they were added), written one to a line by JsonLine. Each starts with
// "event": what it tells.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tav::cli {

using Json = nlohmann::ordered_json;

// `json` compactly ({"a":1,"b":"x"}), with quote, backslash and control
// characters escaped, DEL as \u007f and every byte that is no UTF-8
// replaced by U+FFFD: a path in another code page leaves the line readable.
std::string JsonLine(Json json);

// `text` as a JSON string with its quotes, as JsonLine writes it.
std::string JsonString(const std::string& text);

// The text, or null where it is empty.
Json TextOrNull(const std::string& text);

// A rate with one decimal, as "11520.0"; 0.0 for what is no number.
Json OneDecimal(double number);

}  // namespace tav::cli
