#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "binding/records.h"

namespace quorvel::zelcor {

enum class EngineErrorKind {
  InvalidArgument,
  NotImplemented,
  ModelFileNotFound,
  ModelLoadFailed,
  OutOfMemory,
  Backend,
  UnsupportedRequest,
  AbiSizeMismatch,
  InputTooLong,
  Aborted,
  Truncated,
  Repetition,
  VersionMismatch,
  InteriorNul,
  ModelBusy,
  UnknownStatus,
};

// The start of the displayed text of an InputTooLong error.
inline constexpr std::string_view kInputTooLongPrefix = "input too long: ";

// A failure of the engine or of the binding. Aborted, truncated and repeating runs may carry the
// transcript the engine had produced so far.
class EngineError {
 public:
  EngineError(EngineErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // "nul byte found in provided data at position: {position}".
  static EngineError interior_nul(std::size_t position);
  // "length {count} exceeds i32::MAX".
  static EngineError length_exceeds_i32(std::uint64_t count);

  EngineErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const Transcript* partial() const noexcept { return partial_.get(); }
  void attach_partial(Transcript partial) { partial_ = std::make_shared<const Transcript>(std::move(partial)); }

  // The displayed text: a prefix chosen by the kind, then the message.
  std::string to_string() const;

 private:
  EngineErrorKind kind_;
  std::string message_;
  std::shared_ptr<const Transcript> partial_;
};

// The error for a non-zero native status: "{context}: {text} (status {n})", or "{text} (status {n})"
// without a context, where text is the library's status text ("status {n}" when it gives none).
EngineError status_error(int status, std::string_view context);

}  // namespace quorvel::zelcor
