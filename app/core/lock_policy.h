#pragma once

// The one policy for failures while a lock is held. Data guarded by Guarded<T> is reached only
// under its mutex. An exception that escapes the holder releases the lock and marks the data as
// left by a failed holder; the next lock() reports that once through recovered(), so the owner
// can log its warning, and the data stays usable as the holder left it. with() is the owner's
// boundary: it catches and logs what escapes the holder instead of passing it on.
//
//   Guarded<TrayState> tray{"tray state"};
//   auto state = tray.lock();
//   if (state.recovered()) logger.warn("Tray state mutex was poisoned, recovering");
//   state->icon = Icon::Idle;
//
//   tray.with(logger, [](TrayState& s) { s.rebuild(); });   // false if rebuild() threw

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log.h"

namespace quorvel::core {

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept = default;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) owner_->failed_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when the previous holder left through an exception.
    bool recovered() const noexcept { return recovered_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_start_(std::uncaught_exceptions()) {
      recovered_ = std::exchange(owner_->failed_, false);
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
    bool recovered_ = false;
  };

  template <typename... Args>
  explicit Guarded(std::string name, Args&&... args) : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(this); }
  const std::string& name() const noexcept { return name_; }

  // Runs fn(value) under the lock. An exception escaping fn is logged at error level as
  // "{name}: {text}" and gives an empty result (false for a void fn).
  template <typename F, typename R = std::invoke_result_t<F&, T&>>
  auto with(const log::Logger& logger, F&& fn) {
    auto failed = [&](const char* text) { logger.error("{}: {}", name_, text); };
    if constexpr (std::is_void_v<R>) {
      try {
        auto held = lock();
        fn(*held);
        return true;
      } catch (const std::exception& e) {
        failed(e.what());
      } catch (...) {
        failed("unknown exception");
      }
      return false;
    } else {
      try {
        auto held = lock();
        return std::optional<R>(fn(*held));
      } catch (const std::exception& e) {
        failed(e.what());
      } catch (...) {
        failed("unknown exception");
      }
      return std::optional<R>();
    }
  }

 private:
  std::string name_;
  std::mutex mutex_;
  bool failed_ = false;
  T value_;
};

}  // namespace quorvel::core
