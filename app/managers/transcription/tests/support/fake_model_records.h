#pragma once

// A model table of the test's own, with a models folder and a model-hub cache of paths.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "managers/transcription/loading/model_records.h"

namespace quorvel::managers::transcription::testing {

class FakeModelRecords final : public ModelRecords {
 public:
  explicit FakeModelRecords(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}

  void put(catalog::ModelInfo model) {
    std::lock_guard lock(mutex_);
    models_[model.id] = std::move(model);
  }
  void put_hub_file(const std::string& filename, std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    hub_[filename] = std::move(path);
  }
  std::vector<std::string> reconciled() const {
    std::lock_guard lock(mutex_);
    return reconciled_;
  }

  std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(std::string(id));
    if (it == models_.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path models_dir() const override { return models_dir_; }
  std::optional<std::filesystem::path> find_in_hub_cache(std::string_view, std::string_view,
                                                         std::string_view filename) const override {
    std::lock_guard lock(mutex_);
    const auto it = hub_.find(std::string(filename));
    if (it == hub_.end()) return std::nullopt;
    return it->second;
  }
  void reconcile_discovered_models(std::string_view id) override {
    std::lock_guard lock(mutex_);
    reconciled_.emplace_back(id);
  }
  void update_capabilities(std::string_view id, const ReportedCapabilities& capabilities) override {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(std::string(id));
    if (it == models_.end()) return;
    it->second.supports_streaming = capabilities.supports_streaming;
    it->second.supports_translation = capabilities.supports_translation;
    it->second.supports_language_detection = capabilities.supports_language_detection;
    if (!capabilities.languages.empty()) it->second.supported_languages = capabilities.languages;
  }

 private:
  std::filesystem::path models_dir_;
  mutable std::mutex mutex_;
  std::map<std::string, catalog::ModelInfo> models_;
  std::map<std::string, std::filesystem::path> hub_;
  std::vector<std::string> reconciled_;
};

}  // namespace quorvel::managers::transcription::testing
