// The rescan of the models folder and the hub cache for models added since start-up.

#include "core/json_value.h"
#include "managers/model/model_manager.h"

#include "managers/model/model_log.h"

namespace quorvel::managers {

namespace {

// Clears the rescan flag on every way out of the rescan.
class RescanFlagReset {
 public:
  explicit RescanFlagReset(std::atomic<bool>& flag) : flag_(flag) {}
  ~RescanFlagReset() { flag_.store(false); }
  RescanFlagReset(const RescanFlagReset&) = delete;
  RescanFlagReset& operator=(const RescanFlagReset&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

void ModelManager::rescan_models() {
  rescan_models([this](ModelMap& models) {
    // The same architectures as at start-up: a rescan offers nothing this build cannot load.
    if (const std::error_code error = scan_models_dir(models_dir_, models, loadable_architecture_)) {
      kModelLog.warn("Rescan: failed to discover custom models: {}", error.message());
    }
    scan_hub_cache(hub_, models, loadable_architecture_);
  });
}

void ModelManager::rescan_models(const ModelDiscovery& discover) {
  if (rescan_in_progress_->exchange(true)) {
    kModelLog.debug("Model rescan already in progress; skipping");
    return;
  }
  RescanFlagReset reset(*rescan_in_progress_);
  ModelMap copy;
  {
    std::lock_guard lock(models_mutex_);
    copy = available_models_;
  }
  discover(copy);
  std::size_t added = 0;
  {
    std::lock_guard lock(models_mutex_);
    for (auto& [id, model] : copy) {
      if (available_models_.try_emplace(id, std::move(model)).second) ++added;
    }
  }
  cleanup_interrupted_extractions();
  auto_select_model();
  if (added != 0) kModelLog.info("Model rescan discovered {} new model(s)", added);
  app_.emit("models-updated", nullptr);
}

}  // namespace quorvel::managers
