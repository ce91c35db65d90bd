#include "managers/model/download/download_guard.h"

#include "managers/model/model_manager.h"

namespace quorvel::managers {

std::string already_downloading_text(const std::string& id) { return "Model is already downloading: " + id; }

std::optional<DownloadGuard> DownloadGuard::begin(std::shared_ptr<ModelManager> manager, std::string id) {
  auto token = std::make_shared<core::CancellationToken>();
  {
    auto& active = *manager->active_downloads();
    std::lock_guard lock(active.mutex);
    if (!active.tokens.emplace(id, token).second) return std::nullopt;
  }
  manager->set_downloading(id, true);
  return DownloadGuard(std::move(manager), std::move(id), std::move(token));
}

DownloadGuard::DownloadGuard(DownloadGuard&& other) noexcept
    : manager_(std::move(other.manager_)),
      id_(std::move(other.id_)),
      token_(std::move(other.token_)),
      completed_(std::exchange(other.completed_, true)) {}

DownloadGuard::~DownloadGuard() {
  if (completed_ || !manager_) return;
  manager_->set_downloading(id_, false);
  remove_token();
}

void DownloadGuard::complete() {
  completed_ = true;
  remove_token();
}

// Only this download's own token: a later download of the id registers a new one.
void DownloadGuard::remove_token() const {
  auto& active = *manager_->active_downloads();
  std::lock_guard lock(active.mutex);
  const auto it = active.tokens.find(id_);
  if (it != active.tokens.end() && it->second == token_) active.tokens.erase(it);
}

}  // namespace quorvel::managers
