#pragma once

// The loading flag: true while a model load runs, with a condition variable that wakes every
// waiter when it is cleared. A LoadingGuard holds the flag for its lifetime.
//
//   if (auto guard = loading->try_start()) { manager.load_model(id); }   // cleared at scope end
//   else { return "Model load already in progress"; }

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel::managers::transcription {

class LoadingState {
 public:
  // Sets the flag and returns true, or returns false when it is already set or when `wanted`
  // (asked under the flag's mutex) says no.
  bool try_set(const std::function<bool()>& wanted = {});
  // Clears the flag and wakes every waiter.
  void clear();
  bool is_loading() const;

  // Locks the flag's mutex and waits while the flag is set; returns the held lock.
  std::unique_lock<std::mutex> lock_when_idle();

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool loading_ = false;
};

class LoadingGuard {
 public:
  explicit LoadingGuard(std::shared_ptr<LoadingState> state) : state_(std::move(state)) {}
  LoadingGuard(LoadingGuard&& other) noexcept = default;
  LoadingGuard& operator=(LoadingGuard&&) = delete;
  LoadingGuard(const LoadingGuard&) = delete;
  ~LoadingGuard();

 private:
  std::shared_ptr<LoadingState> state_;
};

// A guard when no load is running, none otherwise.
std::optional<LoadingGuard> try_start_loading(const std::shared_ptr<LoadingState>& state);

}  // namespace quorvel::managers::transcription
