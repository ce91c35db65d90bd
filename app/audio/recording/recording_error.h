#pragma once
// Failures of the recording manager's operations, and how a failed start is reported to the
// user with the "recording-error" event.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace quorvel::audio {

class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kRecordingErrorEvent = "recording-error";

// True when the lower-cased text contains "access is denied", "permission denied" or "0x80070005".
bool is_permission_denied_error(std::string_view error);

// "microphone_permission_denied", "no_input_device" (no device, or none whose configuration can
// be read) or "unknown".
std::string_view recording_error_type(std::string_view error);

// {"error_type": recording_error_type(error), "detail": error}.
core::json::Json recording_error_payload(std::string_view error);

}  // namespace quorvel::audio
