#pragma once

// The error of every ONNX engine operation, and the result most families return.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvel::onnx {

struct WrapError {
  enum class Kind { ModelNotFound, Inference, Audio, Config, Io, Other };
  Kind kind;
  // The path for ModelNotFound, the message otherwise.
  std::string detail;

  static WrapError model_not_found(std::string path) { return {Kind::ModelNotFound, std::move(path)}; }
  static WrapError inference(std::string message) { return {Kind::Inference, std::move(message)}; }
  static WrapError audio(std::string message) { return {Kind::Audio, std::move(message)}; }
  static WrapError config(std::string message) { return {Kind::Config, std::move(message)}; }
  static WrapError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static WrapError other(std::string message) { return {Kind::Other, std::move(message)}; }

  // "model not found: …", "inference error: …", "audio error: …", "config error: …"; Io and
  // Other show their own text.
  std::string display() const;
  bool operator==(const WrapError&) const = default;
};

template <typename T>
using WrapResult = core::Result<T, WrapError>;

struct TranscriptionSegment {
  float start = 0;
  float end = 0;
  std::string text;
  bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
  std::string text;
  std::optional<std::vector<TranscriptionSegment>> segments;
};

}  // namespace quorvel::onnx
