#include "audio/recording/recording_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvel::audio {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

}  // namespace

bool is_permission_denied_error(std::string_view error) {
  return contains_any(lower(error), {"access is denied", "permission denied", "0x80070005"});
}

std::string_view recording_error_type(std::string_view error) {
  if (is_permission_denied_error(error)) return "microphone_permission_denied";
  // No default device, or a device whose configuration cannot be read (it has gone, or it
  // cannot record).
  if (contains_any(lower(error), {"no input device found", "failed to fetch preferred config"})) {
    return "no_input_device";
  }
  return "unknown";
}

core::json::Json recording_error_payload(std::string_view error) {
  core::json::Json payload = core::json::Json::object();
  payload["error_type"] = std::string(recording_error_type(error));
  payload["detail"] = std::string(error);
  return payload;
}

}  // namespace quorvel::audio
