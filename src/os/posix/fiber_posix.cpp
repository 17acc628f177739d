// Fibers on POSIX: ucontext, the system's own (AddressSanitizer knows its
// switches, and is told of each stack it switches to).
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "os/fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_ASAN 1
#endif
#endif

#ifdef TAV_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace tav {

struct Fiber::Impl {
  std::function<void()> body;
  std::unique_ptr<char[]> stack;
  std::size_t stack_bytes = 0;
  ucontext_t self{};
  ucontext_t caller{};
  bool started = false;
  bool finished = false;
  std::exception_ptr escaped;
  // The resumer's stack, as the sanitizer told it on the first switch in.
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
  void* fake_stack = nullptr;
};

namespace {

thread_local Fiber::Impl* g_current = nullptr;

// Tells the sanitizer which stack is about to run (`fake` none: the one
// left never runs again).
void SwitchingTo([[maybe_unused]] void** fake, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#ifdef TAV_ASAN
  __sanitizer_start_switch_fiber(fake, bottom, size);
#endif
}

void SwitchedIn([[maybe_unused]] void* fake, [[maybe_unused]] const void** old_bottom,
                [[maybe_unused]] std::size_t* old_size) {
#ifdef TAV_ASAN
  __sanitizer_finish_switch_fiber(fake, old_bottom, old_size);
#endif
}

void Trampoline(unsigned high, unsigned low) {
  auto* f = reinterpret_cast<Fiber::Impl*>((static_cast<std::uintptr_t>(high) << 32) | low);
  SwitchedIn(nullptr, &f->caller_bottom, &f->caller_size);
  try {
    f->body();
  } catch (...) {
    f->escaped = std::current_exception();
  }
  f->finished = true;
  g_current = nullptr;
  SwitchingTo(nullptr, f->caller_bottom, f->caller_size);
  setcontext(&f->caller);
}

}  // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stack_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
  impl_->stack_bytes = stack_bytes;
  // From the heap, so that a leak checker sees what the fiber's stack holds;
  // left uninitialised, so that only the pages it touches become resident.
  impl_->stack = std::unique_ptr<char[]>(new char[stack_bytes]);
  if (getcontext(&impl_->self) != 0) throw std::runtime_error("getcontext failed");
  impl_->self.uc_stack.ss_sp = impl_->stack.get();
  impl_->self.uc_stack.ss_size = stack_bytes;
  impl_->self.uc_link = nullptr;
  const auto p = reinterpret_cast<std::uintptr_t>(impl_.get());
  makecontext(&impl_->self, reinterpret_cast<void (*)()>(&Trampoline), 2, static_cast<unsigned>(p >> 32),
              static_cast<unsigned>(p & 0xFFFFFFFFu));
}

Fiber::~Fiber() {
  // Its stack would go with the objects on it unreleased.
  if (impl_->started && !impl_->finished) {
    std::fputs("a fiber destroyed in the middle of its body\n", stderr);
    std::abort();
  }
}

void Fiber::Resume() {
  if (impl_->finished) return;
  if (g_current != nullptr) throw std::logic_error("a fiber resumed from another fiber");
  impl_->started = true;
  g_current = impl_.get();
  void* fake = nullptr;
  SwitchingTo(&fake, impl_->stack.get(), impl_->stack_bytes);
  swapcontext(&impl_->caller, &impl_->self);
  SwitchedIn(fake, nullptr, nullptr);
  g_current = nullptr;
  if (impl_->finished && impl_->escaped) std::rethrow_exception(std::exchange(impl_->escaped, nullptr));
}

void Fiber::Suspend() {
  Impl* f = g_current;
  if (f == nullptr) throw std::logic_error("Fiber::Suspend outside a fiber");
  g_current = nullptr;
  SwitchingTo(&f->fake_stack, f->caller_bottom, f->caller_size);
  swapcontext(&f->self, &f->caller);
  SwitchedIn(f->fake_stack, &f->caller_bottom, &f->caller_size);
  g_current = f;
}

bool Fiber::InFiber() { return g_current != nullptr; }

bool Fiber::Finished() const { return impl_->finished; }

}  // namespace tav
