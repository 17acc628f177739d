// A stack of its own for code that waits in the middle of a handler. An
// update run's steps wait for the TA inside their handlers, pumping the
// loop; several runs in one loop each need their own stack for that, or the
// innermost wait would hold up every run below it. Nothing runs in
// parallel: a fiber runs only between Resume and its next Suspend.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tav {

class Fiber {
 public:
  // Plenty for a run's deepest waits, even with the sanitizers' larger
  // frames; only the pages touched are ever resident.
  static constexpr std::size_t kStackBytes = 1024 * 1024;

  explicit Fiber(std::function<void()> body, std::size_t stack_bytes = kStackBytes);
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;
  // Only once it has finished, or before it ever ran: a stack left in the
  // middle would take the objects on it along unreleased.
  ~Fiber();

  // From the thread's own stack: runs the fiber from where it last
  // suspended until it suspends again or its body returns. An exception
  // that escaped the body comes out here.
  void Resume();
  // From inside a fiber: back to the Resume that ran it.
  static void Suspend();
  // Whether the caller runs on a fiber's stack.
  static bool InFiber();

  bool Finished() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
