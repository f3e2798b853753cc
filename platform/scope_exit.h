// Runs a function on the way out of a scope, by return or by an exception.
#pragma once

#include <type_traits>
#include <utility>

namespace vextor {

// Calls its function once when destroyed, unless released first. The
// function must not raise: it runs from a destructor, possibly while an
// exception is on its way. Neither copyable nor movable; write
//   const ScopeExit restore([&] { ... });
// (or auto guard = MakeScopeExit(...)).
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F AFunction) noexcept(std::is_nothrow_move_constructible_v<F>) : FFunction(std::move(AFunction)) {}
  ~ScopeExit() {
    if (FActive) FFunction();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The function will not be called.
  void Release() noexcept { FActive = false; }

 private:
  F FFunction;
  bool FActive = true;
};

template <typename F>
ScopeExit(F) -> ScopeExit<F>;

template <typename F>
[[nodiscard]] ScopeExit<std::decay_t<F>> MakeScopeExit(F&& AFunction) {
  return ScopeExit<std::decay_t<F>>(std::forward<F>(AFunction));
}

}  // namespace vextor
