#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::engine_supervisor {

inline constexpr std::string_view kTranscriptionCancelled = "transcription was cancelled";

// The failure side of a supervisor reply: a cancellation (no message) or an error text.
struct SupervisorError {
  std::optional<std::string> message;

  static SupervisorError cancelled() { return {}; }
  static SupervisorError failure(std::string text) { return {std::move(text)}; }

  bool is_cancelled() const noexcept { return !message.has_value(); }
  std::string text() const { return message ? *message : std::string(kTranscriptionCancelled); }
  bool operator==(const SupervisorError&) const = default;
};

// The failure of a load: the same two sides.
using LoadFailure = SupervisorError;

}  // namespace quorvel::engine_supervisor
