#include "managers/transcription/loading/loading_state.h"

namespace quorvel::managers::transcription {

bool LoadingState::try_set(const std::function<bool()>& wanted) {
  std::lock_guard lock(mutex_);
  if (loading_) return false;
  if (wanted && !wanted()) return false;
  loading_ = true;
  return true;
}

void LoadingState::clear() {
  {
    std::lock_guard lock(mutex_);
    loading_ = false;
  }
  idle_.notify_all();
}

bool LoadingState::is_loading() const {
  std::lock_guard lock(mutex_);
  return loading_;
}

std::unique_lock<std::mutex> LoadingState::lock_when_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !loading_; });
  return lock;
}

LoadingGuard::~LoadingGuard() {
  if (state_) state_->clear();
}

std::optional<LoadingGuard> try_start_loading(const std::shared_ptr<LoadingState>& state) {
  if (!state->try_set()) return std::nullopt;
  return std::optional<LoadingGuard>(std::in_place, state);
}

}  // namespace quorvel::managers::transcription
