#pragma once

// Names of the WAV files in the `recordings` folder: "orvana-<UTC stamp>.wav" for a kept dictation,
// "orvana-failed-<UTC stamp>.wav" for the audio of a failed one, "orvana-retry-<UTC stamp>.wav"
// for the audio of a delivered one that is incomplete or whose clean-up failed, kept for a retry;
// the stamp written as "20250105-200712.345".

#include <chrono>
#include <string>
#include <string_view>

namespace quorvel::managers::history {

inline constexpr std::string_view kFailedRecordingPrefix = "orvana-failed-";
inline constexpr std::string_view kRetryRecordingPrefix = "orvana-retry-";

std::string recording_file_name(std::chrono::system_clock::time_point now);
std::string failed_recording_file_name(std::chrono::system_clock::time_point now);
std::string retry_recording_file_name(std::chrono::system_clock::time_point now);

// A name that can only refer to an entry directly inside its folder: not empty, neither "." nor
// "..", and without a path separator or NUL.
bool is_single_file_name(std::string_view name);

}  // namespace quorvel::managers::history
