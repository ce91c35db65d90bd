#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/model_info.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::shell::headless {

// What the headless modes need from the model manager, the transcription manager and the
// settings. Error results carry the manager's own text.
class HeadlessServices {
 public:
  struct Error {
    std::string message;
  };
  using Outcome = std::optional<Error>;  // none on success
  using Text = std::variant<std::string, Error>;

  virtual ~HeadlessServices() = default;

  // The engine's compute devices; none when they cannot be listed (the reason is logged).
  virtual std::optional<std::vector<engine_supervisor::DeviceInfo>> list_compute_devices() = 0;
  virtual std::vector<catalog::ModelInfo> available_models() = 0;
  // `selected_model` of a freshly loaded settings record.
  virtual std::string selected_model() = 0;

  virtual Outcome load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) = 0;
  // Whether a model is loaded now, in the engine worker or in process.
  virtual bool model_loaded() = 0;
  // The backend the worker bound the model to, "onnx" for an in-process engine, none otherwise.
  virtual std::optional<std::string> bound_backend() = 0;
  // Runs the app's batch transcription path on 16 kHz mono samples.
  virtual Text transcribe(std::vector<float> samples) = 0;
  // Unloads the current model, if any, logging how long that took.
  virtual void unload_model() = 0;
};

}  // namespace quorvel::shell::headless
