// Closures bound to the life of an owner: once the owner is gone, calling them does nothing.
#pragma once

#include <memory>
#include <utility>

namespace platform {

// Owners derive from this (or hold one) and hand out weakly bound callbacks.
class SupportWeakCallback {
 public:
  SupportWeakCallback() : flag_(std::make_shared<char>(0)) {}
  SupportWeakCallback(const SupportWeakCallback&) : SupportWeakCallback() {}
  SupportWeakCallback& operator=(const SupportWeakCallback&) { return *this; }

  std::weak_ptr<void> GetWeakFlag() const { return flag_; }

  template <typename F>
  auto ToWeakCallback(F f) const {
    return [weak = std::weak_ptr<void>(flag_), f = std::move(f)](auto&&... args) mutable {
      using R = decltype(f(std::forward<decltype(args)>(args)...));
      if (weak.expired()) {
        if constexpr (std::is_void_v<R>) {
          return;
        } else {
          return R{};
        }
      }
      return f(std::forward<decltype(args)>(args)...);
    };
  }

  // Expires every callback handed out so far.
  void CancelWeakCallbacks() { flag_ = std::make_shared<char>(0); }

 private:
  std::shared_ptr<char> flag_;
};

}  // namespace platform
