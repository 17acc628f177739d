// SHA-256 of each system's back-end against the standard's own examples.
#include <gtest/gtest.h>

#include <string>

#include "os/sha256.h"

namespace tav {
namespace {

std::string Of(const std::string& text, std::size_t pieces = 1) {
  Sha256 h;
  const std::size_t step = text.size() / pieces + 1;
  for (std::size_t at = 0; at < text.size(); at += step)
    h.Update(reinterpret_cast<const std::uint8_t*>(text.data()) + at, std::min(step, text.size() - at));
  return h.HexDigest();
}

struct Vector {
  const char* name;
  std::string text;
  const char* digest;
};

TEST(Sha256, TheStandardsExamplesWholeAndInPieces) {
  const Vector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Of(v.text), v.digest) << v.name;
    EXPECT_EQ(Of(v.text, 7), v.digest) << v.name << " in pieces";
  }
}

TEST(Sha256, ADigestStartsAgain) {
  Sha256 h;
  h.Update(reinterpret_cast<const std::uint8_t*>("xyz"), 3);
  h.Digest();
  h.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
  EXPECT_EQ(h.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tav
