// Model loading of the transcription manager: the load itself, the accelerator settings and the
// background model-load thread.

#include <system_error>

#include "core/channel.h"
#include "engine_supervisor/protocol/names.h"
#include "managers/transcription/loading/model_path.h"
#include "managers/transcription/loading/onnx_load_failure.h"
#include "managers/transcription/loading/zelcor_load_target.h"
#include "managers/transcription/manager/manager_log.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

using engine_supervisor::LoadReply;
using engine_supervisor::ModelSpec;

namespace {

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

void TranscriptionManager::apply_accelerator_settings(const settings::AppSettings& settings) {
  kManagerLog.info("Zelcor accelerator preference: {} (applied on next model load)",
                   settings::enum_name(settings.zelcor_accelerator));
  const auto accelerator = static_cast<OnnxAccelerator>(settings.ort_accelerator);
  if (options_.engines) options_.engines->set_accelerator(accelerator);
  kManagerLog.info("ORT accelerator set to: {}", accelerator_name(accelerator));
}

LoadOutcome TranscriptionManager::fail_load(const std::string& model_id, const std::optional<std::string>& model_name,
                                            std::string error) {
  emit_model_state(app_, ModelStateEvent::loading_failed(model_id, model_name, error));
  return LoadOutcome(std::move(error));
}

LoadOutcome TranscriptionManager::load_model(const std::string& model_id, std::optional<std::uint32_t> device_index) {
  return load_model_with(settings::load_settings(app_), model_id, device_index);
}

LoadOutcome TranscriptionManager::load_model_with(const settings::AppSettings& settings, const std::string& model_id,
                                                  std::optional<std::uint32_t> device_index) {
  apply_accelerator_settings(settings);
  const auto start = app_.clock().now();
  kManagerLog.debug("Starting to load model: {}", model_id);
  emit_model_state(app_, ModelStateEvent::loading_started(model_id));

  const auto model = models_->get_model_info(model_id);
  if (!model) return fail_load(model_id, std::nullopt, "Model not found: " + model_id);
  if (!model->is_downloaded) return fail_load(model_id, model->name, "Model not downloaded");
  auto path = resolve_model_path(*models_, model_id);
  if (!path) return fail_load(model_id, model->name, path.error());

  std::optional<LoadedEngine> dropped;
  {
    auto slot = lock_engine();
    dropped = std::move(slot->engine);
    slot->engine.reset();
  }
  dropped.reset();
  const bool in_process = model->engine_type != catalog::EngineType::ZelcorEngine;
  if (in_process) {
    auto acknowledged = reset_engine_state();
    try {
      acknowledged.recv_blocking();
    } catch (const core::ChannelClosed&) {
      // The supervisor has ended: the worker holds nothing.
    }
  }
  set_current_model(std::nullopt);

  std::optional<LoadedEngine> built;
  LoadOutcome outcome = in_process ? build_in_process_engine(*model, path.value(), built)
                                   : load_zelcor_model(*model, path.value(), settings, device_index);
  if (!outcome) return outcome;

  {
    auto slot = lock_engine();
    dropped = std::move(slot->engine);
    slot->engine = std::move(built);
  }
  dropped.reset();
  set_current_model(model_id);
  touch();
  emit_model_state(app_, ModelStateEvent::loading_completed(model_id, model->name));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(app_.clock().since(start));
  kManagerLog.debug("Successfully loaded transcription model: {} (took {}ms)", model_id,
                    took.count() < 0 ? 0 : took.count());
  return outcome;
}

LoadOutcome TranscriptionManager::load_zelcor_model(const catalog::ModelInfo& model, const std::filesystem::path& path,
                                                    const settings::AppSettings& settings,
                                                    std::optional<std::uint32_t> device_index) {
  const ZelcorLoadTarget target = zelcor_load_target(settings, device_index);
  const std::string device_text = debug_text(target.device);
  std::optional<LoadReply> reply;
  try {
    reply = supervisor_.load(ModelSpec{path, target.device, target.backend}).recv_blocking();
  } catch (const core::ChannelClosed&) {
    return fail_load(model.id, model.name, "Failed to load model " + model.id + ": the transcription engine has stopped");
  }
  if (!*reply) return fail_load(model.id, model.name, "Failed to load model " + model.id + ": " + reply->error().text());

  const engine_supervisor::LoadedInfo& loaded = reply->value();
  const engine_supervisor::Capabilities& capabilities = loaded.capabilities;
  models_->update_capabilities(model.id, ReportedCapabilities{capabilities.supports_streaming,
                                                              capabilities.supports_translate,
                                                              capabilities.supports_language_detect,
                                                              capabilities.languages});
  kManagerLog.info(
      "Loaded zelcor-engine model '{}' (requested {}, requested device {}, bound backend '{}', bound device '{}', "
      "supports_streaming={}, supports_translate={}, supports_language_detect={})",
      model.id, engine_supervisor::names::of(target.backend), device_text, loaded.backend, loaded.device,
      bool_text(capabilities.supports_streaming), bool_text(capabilities.supports_translate),
      bool_text(capabilities.supports_language_detect));
  return LoadOutcome(ModelLoaded{});
}

LoadOutcome TranscriptionManager::build_in_process_engine(const catalog::ModelInfo& model,
                                                          const std::filesystem::path& path,
                                                          std::optional<LoadedEngine>& built) {
  if (!options_.engines) {
    return fail_load(model.id, model.name,
                     onnx_load_failure_text(model.engine_type, model.id,
                                            OnnxEngineError{"config error: in-process engines are not available"}));
  }
  auto engine = options_.engines->build(model.engine_type, path);
  if (!engine) {
    return fail_load(model.id, model.name, onnx_load_failure_text(model.engine_type, model.id, engine.error()));
  }
  built = std::move(engine).value();
  return LoadOutcome(ModelLoaded{});
}

void TranscriptionManager::load_model_in_background(std::optional<settings::AppSettings> settings) {
  bool honour_reload = false;
  const bool started = loading_->try_set([&] {
    honour_reload = reload_requested_.load(std::memory_order_acquire);
    return honour_reload || !has_loaded_model();
  });
  if (!started) return;
  std::lock_guard lock(load_thread_mutex_);
  // A finished load thread may still be releasing its reference to the manager.
  if (load_thread_.joinable()) load_thread_.join();
  try {
    load_thread_ = std::thread([self = shared_from_this(), honour_reload, settings = std::move(settings)]() mutable {
      self->background_load(honour_reload, std::move(settings));
    });
  } catch (const std::system_error& e) {
    kManagerLog.error("Failed to start the model-load thread: {}", e.what());
    loading_->clear();
  }
}

void TranscriptionManager::background_load(bool honour_reload, std::optional<settings::AppSettings> given) {
  if (honour_reload) reload_requested_.store(false);
  const settings::AppSettings settings = given ? std::move(*given) : settings::load_settings(app_);
  if (auto outcome = load_model_with(settings, settings.selected_model, std::nullopt); !outcome) {
    kManagerLog.error("Failed to load model: {}", outcome.error());
  }
  loading_->clear();
}

}  // namespace quorvel::managers::transcription
