#pragma once

// onnxruntime sessions of the in-process engines: creation with the fixed options, the names and
// types of their values, and custom metadata.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

// An onnxruntime failure: its code and message text.
struct OrtFailure {
  OrtErrorCode code = ORT_FAIL;
  std::string message;
};

template <typename T>
using OrtResult = core::Result<T, OrtFailure>;

struct ValueDescription {
  std::string name;
  // Element type and shape, such as "tensor(float)[1,-1,80]".
  std::string type;
};

struct OnnxSession {
  Ort::Session session;
  std::vector<ValueDescription> inputs;
  std::vector<ValueDescription> outputs;
};

// A CPU session without memory arena (layout-level optimisation, parallel execution); a thread
// count of 0 or none keeps onnxruntime's default. Logs one line per input and output.
OrtResult<OnnxSession> create_session(const std::filesystem::path& model,
                                      std::optional<std::uint32_t> intra_op_threads = std::nullopt);

// Input names in declaration order.
std::vector<std::string> session_input_names(const OnnxSession& session);

// The custom metadata value under `key`, absent when the key is missing.
OrtResult<std::optional<std::string>> read_model_metadata(const OnnxSession& session, std::string_view key);

// The value under `key` as a 32-bit integer; `fallback` when the key is missing.
WrapResult<std::optional<std::int32_t>> parse_metadata_value(const OnnxSession& session, std::string_view key,
                                                             std::optional<std::int32_t> fallback);

// The comma-separated floats under `key`, absent when the key is missing.
WrapResult<std::optional<std::vector<float>>> parse_metadata_floats(const OnnxSession& session, std::string_view key);

}  // namespace quorvel::onnx
