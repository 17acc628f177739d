#include "procedure/identity.h"

#include <algorithm>
#include <string>

#include "link/dialogue.h"

namespace tav {

using namespace dialogue;

std::string_view ProductIn(std::string_view reply) {
  // The first code found wins, as a reply may carry both.
  for (std::string_view product : {kProduct620, kProduct597})
    if (reply.find(product) != std::string_view::npos) return product;
  return {};
}

int AreaCountIn(std::string_view reply) { return reply.find(kTwoAreas) != std::string_view::npos ? 2 : 1; }

bool ParseDeviceId(const std::uint8_t* reply, int n, Bytes& id) {
  const auto* r = reinterpret_cast<const char*>(reply);
  const std::string_view text(r, static_cast<std::size_t>(std::max(n, 0)));

  const auto blank = text.find("\r\n\r\n");
  if (blank == std::string_view::npos) return false;

  // The first word after the blank line.
  std::size_t q = blank + 4;
  while (q < text.size() && !(text[q] >= 0x21 && text[q] <= 0x7E)) ++q;
  if (q >= text.size()) return false;

  // The ID follows the first space behind that word; failing that, the
  // first space of the whole reply.
  std::size_t s = text.find(' ', q + 1);
  if (s == std::string_view::npos) s = text.find(' ');
  if (s == std::string_view::npos) return false;

  std::size_t end = s + 1;
  while (end < text.size() && text[end] != ' ' && text[end] != '\r') ++end;
  if (end - (s + 1) > kDeviceIdMax) return false;
  id.assign(text.substr(s + 1, end - (s + 1)));
  return true;
}

std::optional<Bytes> VersionIn(std::string_view reply) {
  if (reply.size() < static_cast<std::size_t>(kVersionReplyMin)) return std::nullopt;
  return Bytes(reply.substr(kVersionOffset, kVersionLength));
}

}  // namespace tav
