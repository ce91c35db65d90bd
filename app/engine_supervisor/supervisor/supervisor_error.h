#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

inline constexpr std::string_view kTranscriptionCancelled = "transcription was cancelled";

// The failure side of a supervisor reply: a cancellation (no message) or an error text; a run
// that stopped early also carries what it recognised.
struct SupervisorError {
  std::optional<std::string> message;
  std::optional<Response::Partial> partial{};

  static SupervisorError cancelled() { return {}; }
  static SupervisorError failure(std::string text) { return {std::move(text)}; }
  static SupervisorError stopped_early(Response::Partial partial) {
    std::string text = partial.message;
    return {std::move(text), std::move(partial)};
  }

  bool is_cancelled() const noexcept { return !message.has_value(); }
  std::string text() const { return message ? *message : std::string(kTranscriptionCancelled); }
  bool operator==(const SupervisorError&) const = default;
};

// The failure of a load: the same two sides.
using LoadFailure = SupervisorError;

}  // namespace quorvel::engine_supervisor
