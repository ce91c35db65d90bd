#include "core/cancellation.h"

#include "core/notifier.h"
#include "core/task.h"

namespace quorvel::core {

struct CancellationToken::Registration::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
};

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration dropped(std::move(*this));
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

CancellationToken::Registration::~Registration() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
    children.swap(state_->children);
  }
  for (auto& [id, callback] : callbacks) callback();
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancellationToken(child).cancel();
  }
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<State>();
  bool cancel_now = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
      cancel_now = true;
    } else {
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child);
    }
  }
  CancellationToken token(child);
  if (cancel_now) token.cancel();
  return token;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  callback();
  return Registration();
}

namespace {

Task<void> wait_cancelled(CancellationToken token) {
  auto wake = Notifier::create();
  auto registration = token.on_cancel([wake] { wake->notify(); });
  co_await wake->wait();
}

}  // namespace

Task<void> CancellationToken::cancelled() const { return wait_cancelled(*this); }

}  // namespace quorvel::core
