#include "managers/model/model_manager.h"
#include "managers/transcription/loading/model_records.h"

namespace quorvel::managers::transcription {

namespace {

class ModelManagerRecords final : public ModelRecords {
 public:
  explicit ModelManagerRecords(std::shared_ptr<ModelManager> manager) : manager_(std::move(manager)) {}

  std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const override {
    return manager_->get_model_info(id);
  }
  std::filesystem::path models_dir() const override { return manager_->models_dir(); }
  std::optional<std::filesystem::path> find_in_hub_cache(std::string_view repo_id, std::string_view revision,
                                                         std::string_view filename) const override {
    return managers::find_in_hub_cache(manager_->hub_environment(), repo_id, revision, filename);
  }
  void reconcile_discovered_models(std::string_view id) override { manager_->reconcile_discovered_models(id); }
  void update_capabilities(std::string_view id, const ReportedCapabilities& capabilities) override {
    manager_->update_model_capabilities(id, capabilities.supports_streaming, capabilities.supports_translation,
                                        capabilities.supports_language_detection, capabilities.languages);
  }

 private:
  std::shared_ptr<ModelManager> manager_;
};

class RegisteredModelRecords final : public ModelRecords {
 public:
  explicit RegisteredModelRecords(core::AppHandle app) : app_(std::move(app)) {}

  std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const override {
    return records().get_model_info(id);
  }
  std::filesystem::path models_dir() const override { return records().models_dir(); }
  std::optional<std::filesystem::path> find_in_hub_cache(std::string_view repo_id, std::string_view revision,
                                                         std::string_view filename) const override {
    return records().find_in_hub_cache(repo_id, revision, filename);
  }
  void reconcile_discovered_models(std::string_view id) override { records().reconcile_discovered_models(id); }
  void update_capabilities(std::string_view id, const ReportedCapabilities& capabilities) override {
    records().update_capabilities(id, capabilities);
  }

 private:
  ModelManagerRecords records() const { return ModelManagerRecords(app_.state<ModelManager>()); }

  core::AppHandle app_;
};

}  // namespace

std::shared_ptr<ModelRecords> model_records_of(std::shared_ptr<ModelManager> manager) {
  return std::make_shared<ModelManagerRecords>(std::move(manager));
}

std::shared_ptr<ModelRecords> registered_model_records(core::AppHandle app) {
  return std::make_shared<RegisteredModelRecords>(std::move(app));
}

}  // namespace quorvel::managers::transcription
