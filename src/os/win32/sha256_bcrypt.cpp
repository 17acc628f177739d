// SHA-256 on Windows: the system's own (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "os/sha256.h"

namespace tav {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  void Begin() {
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
      throw std::runtime_error("BCryptCreateHash failed");
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    throw std::runtime_error("BCryptOpenAlgorithmProvider failed");
  impl_->Begin();
}

Sha256::~Sha256() {
  if (impl_->hash != nullptr) BCryptDestroyHash(impl_->hash);
  if (impl_->algorithm != nullptr) BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
}

void Sha256::Update(const std::uint8_t* data, std::size_t count) {
  // In pieces a ULONG can count.
  while (count > 0) {
    const ULONG piece = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(data), piece, 0);
    data += piece;
    count -= piece;
  }
}

std::array<std::uint8_t, 32> Sha256::Digest() {
  std::array<std::uint8_t, 32> d{};
  BCryptFinishHash(impl_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  BCryptDestroyHash(impl_->hash);
  impl_->hash = nullptr;
  impl_->Begin();
  return d;
}

}  // namespace tav
