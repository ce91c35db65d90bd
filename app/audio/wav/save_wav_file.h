#pragma once
// Writes a recording (mono f32 at 16 kHz) as a canonical 44-byte-header 16-bit PCM WAV file.
//
//   if (auto error = save_wav_file(recordings / name, samples)) log(error->message);
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quorvel::audio {

// The system's reason of the failed file operation.
struct WavWriteError {
  std::string message;
};

// Creates or truncates the file (its folder must exist). Each sample is scaled by 32767,
// truncated toward zero and clamped to 16 bits; NaN becomes 0. On a failure the file may stay
// behind, partly written; it is never removed.
[[nodiscard]] std::optional<WavWriteError> save_wav_file(const std::filesystem::path& path,
                                                         std::span<const float> samples);

}  // namespace quorvel::audio
