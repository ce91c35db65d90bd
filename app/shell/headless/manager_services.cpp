#include "shell/headless/manager_services.h"

#include <limits>

#include <fmt/format.h>

#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "settings/settings_store.h"

namespace quorvel::shell::headless {

ManagerServices::ManagerServices(core::AppHandle app, std::shared_ptr<managers::ModelManager> models,
                                 std::shared_ptr<managers::transcription::TranscriptionManager> transcription,
                                 std::shared_ptr<engine_supervisor::SupervisorShared> supervisor)
    : app_(std::move(app)),
      models_(std::move(models)),
      transcription_(std::move(transcription)),
      supervisor_(std::move(supervisor)) {}

std::optional<std::vector<engine_supervisor::DeviceInfo>> ManagerServices::list_compute_devices() {
  return engine_supervisor::list_compute_devices(*supervisor_);
}

std::vector<catalog::ModelInfo> ManagerServices::available_models() {
  return models_->get_available_models();
}

std::string ManagerServices::selected_model() { return settings::load_settings(app_).selected_model; }

HeadlessServices::Outcome ManagerServices::load_model(const std::string& model_id,
                                                      std::optional<std::uint64_t> device_index) {
  // The engine's registry indices are 32-bit; a larger one names no device.
  if (device_index && *device_index > std::numeric_limits<std::uint32_t>::max()) {
    return Error{fmt::format("No compute device with index {} (see --list-devices)", *device_index)};
  }
  std::optional<std::uint32_t> index;
  if (device_index) index = static_cast<std::uint32_t>(*device_index);
  auto loaded = transcription_->load_model(model_id, index);
  if (!loaded) return Error{loaded.error()};
  return std::nullopt;
}

bool ManagerServices::model_loaded() { return transcription_->has_loaded_model(); }

std::optional<std::string> ManagerServices::bound_backend() {
  if (const auto loaded = transcription_->current_model()) return loaded->backend;
  if (transcription_->lock_engine()->engine) return "onnx";
  return std::nullopt;
}

HeadlessServices::Text ManagerServices::transcribe(std::vector<float> samples) {
  auto outcome = transcription_->run_transcription(std::move(samples));
  if (!outcome) return Error{outcome.error().message};
  return std::move(outcome).value().text;
}

void ManagerServices::unload_model() { transcription_->unload_model_timed(); }

}  // namespace quorvel::shell::headless
