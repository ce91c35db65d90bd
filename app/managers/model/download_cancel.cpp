// Cancelling a model's running download.

#include "core/json_value.h"
#include "managers/model/model_manager.h"

#include "managers/model/model_log.h"

namespace quorvel::managers {

void ModelManager::cancel_download(std::string_view id) {
  kModelLog.debug("ModelManager: cancel_download called for: {}", id);
  {
    std::lock_guard lock(active_downloads_->mutex);
    const auto it = active_downloads_->tokens.find(id);
    if (it != active_downloads_->tokens.end()) {
      it->second->cancel();
      kModelLog.info("Cancellation token triggered for: {}", id);
    } else {
      kModelLog.warn("No active download found for: {}", id);
    }
  }
  {
    std::lock_guard lock(models_mutex_);
    const auto it = available_models_.find(id);
    if (it != available_models_.end()) it->second.is_downloading = false;
  }
  cleanup_interrupted_extractions();
  app_.emit("model-download-cancelled", std::string(id));
  kModelLog.info("Download cancellation initiated for: {}", id);
}

}  // namespace quorvel::managers
