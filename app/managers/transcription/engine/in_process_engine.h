#pragma once

// The in-process speech engines, one interface per model family, as the transcription run calls
// them, and the builder that makes one from a model folder. The ONNX model families implement
// these; a call that fails returns an OnnxEngineError, and an exception escaping a call is a
// fault of the engine (the run then drops the engine).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/model_info.h"
#include "core/result.h"

namespace quorvel::managers::transcription {

// A failed engine call, by its display text ("model not found: /m/encoder.onnx").
struct OnnxEngineError {
  std::string text;
};

template <typename T>
using EngineResult = core::Result<T, OnnxEngineError>;

struct ParakeetResult {
  std::optional<std::string> text;
};

class ParakeetEngine {
 public:
  virtual ~ParakeetEngine() = default;
  // `samples` is a batch of one, shape [1, N]; `lengths` holds N.
  virtual EngineResult<std::vector<ParakeetResult>> transcribe(std::span<const float> samples,
                                                               std::span<const std::int64_t> lengths) = 0;
};

class MoonshineEngine {
 public:
  virtual ~MoonshineEngine() = default;
  virtual EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples,
                                                             std::uint32_t max_length) = 0;
  virtual const std::map<std::int64_t, std::string>& token_map() const = 0;
  virtual const std::vector<std::int64_t>& special_token_ids() const = 0;
};

class MoonshineStreamingEngine {
 public:
  virtual ~MoonshineStreamingEngine() = default;
  virtual EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples) = 0;
  virtual const std::vector<std::string>& tokens() const = 0;
};

class SenseVoiceEngine {
 public:
  virtual ~SenseVoiceEngine() = default;
  // `language`: "auto", "zh", "en", "ja", "ko" or "yue".
  virtual EngineResult<std::string> transcribe(std::span<const float> samples, std::string_view language,
                                               bool use_itn) = 0;
};

// Log-mel features, frames by mel bins, row-major.
struct FeatureMatrix {
  std::size_t frames = 0;
  std::size_t bins = 0;
  std::vector<float> values;
};

// One output of a session run.
struct OutputTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

class GigaAmEngine {
 public:
  virtual ~GigaAmEngine() = default;
  // The filterbank features of the model's front end.
  virtual FeatureMatrix compute_features(std::span<const float> samples) = 0;
  // One session run on "features" (a batch of one) and "feature_lengths"; every output.
  virtual EngineResult<std::vector<OutputTensor>> run(const FeatureMatrix& features) = 0;
  // Greedy CTC decoding of the per-frame log probabilities, looked up in the vocabulary.
  virtual std::string decode(const OutputTensor& log_probs) = 0;
};

struct CanaryOptions {
  std::optional<std::string> language;  // English when absent
  bool translate = false;
};

class CanaryEngine {
 public:
  virtual ~CanaryEngine() = default;
  virtual EngineResult<std::string> transcribe(std::span<const float> samples, const CanaryOptions& options) = 0;
};

class CohereEngine {
 public:
  virtual ~CohereEngine() = default;
  virtual EngineResult<std::string> transcribe(std::span<const float> samples, const CanaryOptions& options) = 0;
};

// The content of the engine slot: one engine of one family.
using LoadedEngine =
    std::variant<std::unique_ptr<ParakeetEngine>, std::unique_ptr<MoonshineEngine>,
                 std::unique_ptr<MoonshineStreamingEngine>, std::unique_ptr<SenseVoiceEngine>,
                 std::unique_ptr<GigaAmEngine>, std::unique_ptr<CanaryEngine>, std::unique_ptr<CohereEngine>>;

// The process-wide execution-provider preference of the in-process engines.
enum class OnnxAccelerator : std::uint8_t { Auto, Cpu, Cuda, DirectMl, Rocm, CoreMl, WebGpu };

// "auto", "cpu", "cuda", "directml", "rocm", "coreml", "webgpu".
std::string_view accelerator_name(OnnxAccelerator accelerator);

class InProcessEngineBuilder {
 public:
  virtual ~InProcessEngineBuilder() = default;
  // Every session created afterwards uses this preference.
  virtual void set_accelerator(OnnxAccelerator accelerator) = 0;
  // Builds the engine of an in-process engine type from its model folder.
  virtual EngineResult<LoadedEngine> build(catalog::EngineType type, const std::filesystem::path& folder) = 0;
};

}  // namespace quorvel::managers::transcription
