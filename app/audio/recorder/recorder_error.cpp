#include "audio/recorder/recorder_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvel::audio {

RecorderErrorKind classify_stream_failure(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 3> kPermissionTexts{"access is denied", "permission denied",
                                                             "0x80070005"};
  for (std::string_view needle : kPermissionTexts) {
    if (lower.find(needle) != std::string::npos) return RecorderErrorKind::PermissionDenied;
  }
  return RecorderErrorKind::Other;
}

}  // namespace quorvel::audio
