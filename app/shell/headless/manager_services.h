#pragma once

#include <memory>

#include "core/app_handle.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "shell/headless/headless_services.h"

namespace quorvel::shell::headless {

// The headless modes over the real model manager, transcription manager and
// settings store.
class ManagerServices final : public HeadlessServices {
 public:
  ManagerServices(core::AppHandle app, std::shared_ptr<managers::ModelManager> models,
                  std::shared_ptr<managers::transcription::TranscriptionManager> transcription,
                  std::shared_ptr<engine_supervisor::SupervisorShared> supervisor);

  std::optional<std::vector<engine_supervisor::DeviceInfo>> list_compute_devices() override;
  std::vector<catalog::ModelInfo> available_models() override;
  std::string selected_model() override;
  Outcome load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) override;
  bool model_loaded() override;
  std::optional<std::string> bound_backend() override;
  Text transcribe(std::vector<float> samples) override;
  void unload_model() override;

 private:
  core::AppHandle app_;
  std::shared_ptr<managers::ModelManager> models_;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription_;
  std::shared_ptr<engine_supervisor::SupervisorShared> supervisor_;
};

}  // namespace quorvel::shell::headless
