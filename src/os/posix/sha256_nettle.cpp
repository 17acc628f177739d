// SHA-256 on Linux: Nettle, the library GnuTLS is built on (every Debian
// system has it, apt among its users).
#include <nettle/sha2.h>

#include "os/sha256.h"

namespace tav {

struct Sha256::Impl {
  sha256_ctx ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { sha256_init(&impl_->ctx); }

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* data, std::size_t count) { sha256_update(&impl_->ctx, count, data); }

std::array<std::uint8_t, 32> Sha256::Digest() {
  std::array<std::uint8_t, 32> d{};
  sha256_digest(&impl_->ctx, d.size(), d.data());  // starts the context again
  return d;
}

}  // namespace tav
