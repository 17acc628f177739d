// SHA-256, from the system's own or a well-kept library (one back-end per
// system): what a record tells of the image it sent, so that support can
// tell the bytes that went out from those of the image without every byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tav {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const std::uint8_t* data, std::size_t count);
  // The digest of everything given since the start or the last Digest;
  // starts again.
  std::array<std::uint8_t, 32> Digest();
  // The same in 64 lower-case hexadecimal digits, as sha256sum prints it.
  std::string HexDigest();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
