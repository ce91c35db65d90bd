#include "binding/engine_error.h"

#include <fmt/format.h>

#include "binding/native_text.h"

namespace quorvel::zelcor {

namespace {

std::string_view prefix(EngineErrorKind kind) {
  switch (kind) {
    case EngineErrorKind::InvalidArgument: return "invalid argument: ";
    case EngineErrorKind::NotImplemented: return "not implemented by this model: ";
    case EngineErrorKind::ModelFileNotFound: return "model file not found: ";
    case EngineErrorKind::ModelLoadFailed: return "model load failed: ";
    case EngineErrorKind::OutOfMemory: return "out of memory: ";
    case EngineErrorKind::Backend: return "backend error: ";
    case EngineErrorKind::UnsupportedRequest: return "unsupported request: ";
    case EngineErrorKind::AbiSizeMismatch: return "ABI struct-size mismatch: ";
    case EngineErrorKind::InputTooLong: return kInputTooLongPrefix;
    case EngineErrorKind::Aborted: return "operation aborted: ";
    case EngineErrorKind::Truncated: return "output truncated before end-of-stream: ";
    case EngineErrorKind::Repetition: return "output began repeating before end-of-stream: ";
    case EngineErrorKind::VersionMismatch: return "native library version mismatch: ";
    case EngineErrorKind::InteriorNul: return "string contains an interior NUL byte: ";
    case EngineErrorKind::ModelBusy: return "model busy: ";
    case EngineErrorKind::UnknownStatus: return "";
  }
  return "";
}

EngineErrorKind kind_of_status(int status) {
  switch (status) {
    case 1:
    case 9: return EngineErrorKind::InvalidArgument;
    case 2: return EngineErrorKind::NotImplemented;
    case 3: return EngineErrorKind::ModelFileNotFound;
    case 4:
    case 5:
    case 6: return EngineErrorKind::ModelLoadFailed;
    case 7: return EngineErrorKind::OutOfMemory;
    case 8: return EngineErrorKind::Backend;
    case 10:
    case 11:
    case 12:
    case 15:
    case 16: return EngineErrorKind::UnsupportedRequest;
    case 13: return EngineErrorKind::Aborted;
    case 14: return EngineErrorKind::AbiSizeMismatch;
    case 17: return EngineErrorKind::InputTooLong;
    case 18: return EngineErrorKind::Truncated;
    case 19: return EngineErrorKind::Repetition;
    default: return EngineErrorKind::UnknownStatus;
  }
}

}  // namespace

EngineError EngineError::interior_nul(std::size_t position) {
  return {EngineErrorKind::InteriorNul, fmt::format("nul byte found in provided data at position: {}", position)};
}

EngineError EngineError::length_exceeds_i32(std::uint64_t count) {
  return {EngineErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", count)};
}

std::string EngineError::to_string() const { return std::string(prefix(kind_)) + message_; }

EngineError status_error(int status, std::string_view context) {
  const char* native = ::zelcor_status_string(status);
  const std::string text = native ? cstr_to_string(native) : fmt::format("status {}", status);
  std::string message = context.empty() ? fmt::format("{} (status {})", text, status)
                                        : fmt::format("{}: {} (status {})", context, text, status);
  return {kind_of_status(status), std::move(message)};
}

}  // namespace quorvel::zelcor
