#include "frame/session.h"

#include <system_error>

#include <fmt/format.h>

#include "frame/accelerator.h"
#include "frame/number_text.h"
#include "frame/ort_env.h"
#include "frame/session_log.h"
#include "frame/unicode_space.h"
#include "frame/utf8_check.h"

namespace quorvel::onnx {

namespace {

std::string_view element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    default:
      return "other";
  }
}

std::string describe_type(const Ort::TypeInfo& info) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return "non-tensor";
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  std::vector<std::string> dims;
  for (const std::int64_t dim : tensor.GetShape()) dims.push_back(std::to_string(dim));
  return fmt::format("tensor({})[{}]", element_type_name(tensor.GetElementType()), fmt::join(dims, ","));
}

std::string_view provider_name(Accelerator accelerator) {
  switch (accelerator) {
    case Accelerator::Cuda:
      return "CUDA";
    case Accelerator::DirectMl:
      return "DirectML";
    case Accelerator::Rocm:
      return "ROCm";
    default:
      return "";
  }
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

}  // namespace

OrtResult<OnnxSession> create_session(const std::filesystem::path& model, std::optional<std::uint32_t> intra_op_threads) {
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    if (intra_op_threads && *intra_op_threads != 0) options.SetIntraOpNumThreads(static_cast<int>(*intra_op_threads));
    options.SetExecutionMode(ORT_PARALLEL);
    if (const std::string_view provider = provider_name(get_ort_accelerator()); !provider.empty()) {
      kSessionLog.warn(
          "{} execution provider support is not part of this build; the session falls back to the CPU",
          provider);
    }
    // The CPU provider is the only one; without the arena its registration cannot fail in a way
    // that matters, so the flag is all there is to set.
    options.DisableCpuMemArena();
    if (!path_exists(model)) {
      return OrtFailure{ORT_NO_SUCHFILE, fmt::format("File at `{}` does not exist", model.string())};
    }
    Ort::Session session(shared_ort_env(), model.c_str(), options);
    OnnxSession result{std::move(session), {}, {}};
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < result.session.GetInputCount(); ++i) {
      result.inputs.push_back({result.session.GetInputNameAllocated(i, allocator).get(),
                               describe_type(result.session.GetInputTypeInfo(i))});
    }
    for (std::size_t i = 0; i < result.session.GetOutputCount(); ++i) {
      result.outputs.push_back({result.session.GetOutputNameAllocated(i, allocator).get(),
                                describe_type(result.session.GetOutputTypeInfo(i))});
    }
    for (const auto& input : result.inputs)
      kSessionLog.info("Model input: name={}, type={}", input.name, input.type);
    for (const auto& output : result.outputs)
      kSessionLog.info("Model output: name={}, type={}", output.name, output.type);
    return result;
  } catch (const Ort::Exception& e) {
    return OrtFailure{e.GetOrtErrorCode(), e.what()};
  }
}

std::vector<std::string> session_input_names(const OnnxSession& session) {
  std::vector<std::string> names;
  for (const auto& input : session.inputs) names.push_back(input.name);
  return names;
}

OrtResult<std::optional<std::string>> read_model_metadata(const OnnxSession& session, std::string_view key) {
  if (key.find('\0') != std::string_view::npos) {
    return OrtFailure{ORT_INVALID_ARGUMENT, fmt::format("Attempted to pass invalid string to C: {}", key)};
  }
  try {
    const Ort::ModelMetadata metadata = session.session.GetModelMetadata();
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::AllocatedStringPtr value = metadata.LookupCustomMetadataMapAllocated(std::string(key).c_str(), allocator);
    if (!value) return std::optional<std::string>{};
    std::string text = value.get();
    if (!is_valid_utf8(text)) {
      return OrtFailure{ORT_FAIL, fmt::format("string could not be converted to UTF-8: {}", key)};
    }
    return std::optional<std::string>{std::move(text)};
  } catch (const Ort::Exception& e) {
    return OrtFailure{e.GetOrtErrorCode(), e.what()};
  }
}

WrapResult<std::optional<std::int32_t>> parse_metadata_value(const OnnxSession& session, std::string_view key,
                                                             std::optional<std::int32_t> fallback) {
  auto text = read_model_metadata(session, key);
  if (!text) return WrapError::config(fmt::format("failed to read metadata '{}': {}", key, text.error().message));
  if (!text.value()) return fallback;
  auto value = parse_i32(*text.value());
  if (!value) return WrapError::config(fmt::format("failed to parse '{}': {}", key, value.error()));
  return std::optional<std::int32_t>{value.value()};
}

WrapResult<std::optional<std::vector<float>>> parse_metadata_floats(const OnnxSession& session, std::string_view key) {
  auto text = read_model_metadata(session, key);
  if (!text) return WrapError::config(fmt::format("failed to read metadata '{}': {}", key, text.error().message));
  if (!text.value()) return std::optional<std::vector<float>>{};
  std::vector<float> values;
  std::string_view rest = *text.value();
  while (true) {
    const std::size_t comma = rest.find(',');
    auto value = parse_f32(trim_unicode_space(rest.substr(0, comma)));
    if (!value) return WrapError::config(fmt::format("failed to parse floats in '{}': {}", key, value.error()));
    values.push_back(value.value());
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::optional<std::vector<float>>{std::move(values)};
}

}  // namespace quorvel::onnx
