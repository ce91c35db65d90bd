#include "frame/model_variant.h"

#include <string>
#include <system_error>

#include "frame/session_log.h"

namespace quorvel::onnx {

namespace {

std::string_view suffix(Quantization quantization) {
  switch (quantization) {
    case Quantization::Fp16:
      return "fp16";
    case Quantization::Int8:
      return "int8";
    case Quantization::Int4:
      return "int4";
    case Quantization::Full:
      break;
  }
  return "";
}

}  // namespace

std::filesystem::path resolve_model_variant(const std::filesystem::path& folder, std::string_view name,
                                            Quantization quantization) {
  const std::filesystem::path plain = folder / (std::string(name) + ".onnx");
  if (quantization == Quantization::Full) return plain;
  const std::filesystem::path candidate = folder / (std::string(name) + "." + std::string(suffix(quantization)) + ".onnx");
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::status(candidate, error))) {
    kSessionLog.info("Loading {} model: {}", suffix(quantization), candidate.string());
    return candidate;
  }
  kSessionLog.warn("{} model not found at {}, falling back to {}.onnx", suffix(quantization),
                   candidate.string(), name);
  return plain;
}

}  // namespace quorvel::onnx
