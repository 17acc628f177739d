// Fibers on Windows: the system's own (ConvertThreadToFiber, CreateFiberEx,
// SwitchToFiber).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "os/fiber.h"

namespace tav {

struct Fiber::Impl {
  std::function<void()> body;
  std::size_t stack_bytes = 0;
  LPVOID self = nullptr;
  LPVOID caller = nullptr;
  bool finished = false;
  std::exception_ptr escaped;
};

namespace {

thread_local Fiber::Impl* g_current = nullptr;
// The thread's own stack as a fiber, made by the first Resume on it; every
// Resume comes from there. (Nothing else in the program makes fibers, and
// GetCurrentFiber's inline read of the TEB trips the compiler's bounds check.)
thread_local LPVOID g_thread_fiber = nullptr;

void WINAPI FiberProc(LPVOID parameter) {
  auto* f = static_cast<Fiber::Impl*>(parameter);
  try {
    f->body();
  } catch (...) {
    f->escaped = std::current_exception();
  }
  f->finished = true;
  g_current = nullptr;
  // A fiber's procedure must never return: that would end the thread.
  for (;;) SwitchToFiber(f->caller);
}

}  // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stack_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
  impl_->stack_bytes = stack_bytes;
}

Fiber::~Fiber() {
  // Its stack would go with the objects on it unreleased.
  if (impl_->self != nullptr && !impl_->finished) {
    std::fputs("a fiber destroyed in the middle of its body\n", stderr);
    std::abort();
  }
  if (impl_->self != nullptr) DeleteFiber(impl_->self);
}

void Fiber::Resume() {
  if (impl_->finished) return;
  if (g_current != nullptr) throw std::logic_error("a fiber resumed from another fiber");
  if (g_thread_fiber == nullptr && (g_thread_fiber = ConvertThreadToFiber(nullptr)) == nullptr)
    throw std::runtime_error("ConvertThreadToFiber failed");
  if (impl_->self == nullptr) {
    // Reserved whole, committed as it is touched.
    impl_->self = CreateFiberEx(64 * 1024, impl_->stack_bytes, FIBER_FLAG_FLOAT_SWITCH, &FiberProc, impl_.get());
    if (impl_->self == nullptr) throw std::runtime_error("CreateFiberEx failed");
  }
  impl_->caller = g_thread_fiber;
  g_current = impl_.get();
  SwitchToFiber(impl_->self);
  g_current = nullptr;
  if (impl_->finished && impl_->escaped) std::rethrow_exception(std::exchange(impl_->escaped, nullptr));
}

void Fiber::Suspend() {
  Impl* f = g_current;
  if (f == nullptr) throw std::logic_error("Fiber::Suspend outside a fiber");
  g_current = nullptr;
  SwitchToFiber(f->caller);
  g_current = f;
}

bool Fiber::InFiber() { return g_current != nullptr; }

bool Fiber::Finished() const { return impl_->finished; }

}  // namespace tav
