#pragma once

// Reading WAV files: the format from the header, and the samples as 32-bit floats.
//
//   auto spec = read_wav_spec(path);                  // WavSpec or WavError
//   auto samples = read_wav_file(path);               // std::vector<float> or WavError
//   auto retried = read_wav_file_in_folder(recordings_dir, entry.file_name);
//
// The reader walks the RIFF chunks (odd sizes padded, LIST and other chunks skipped) up to the
// `data` chunk, and understands plain PCM, IEEE float and WAVE_FORMAT_EXTENSIBLE headers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::audio {

enum class WavSampleFormat { Int, Float };

// "Int" or "Float".
std::string_view wav_sample_format_name(WavSampleFormat format);

struct WavSpec {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat sample_format = WavSampleFormat::Int;

  bool operator==(const WavSpec&) const = default;
};

// Why a file could not be read: the system's reason when it cannot be opened or read, else what
// is wrong with its content.
struct WavError {
  std::string message;
};

template <typename T>
using WavResult = std::variant<T, WavError>;

// Opens the file at `path` as given and reads its header.
WavResult<WavSpec> read_wav_spec(const std::filesystem::path& path);

// Every stored sample in file order (channels interleaved, rate unchanged) as a float in [-1, 1]:
// 16-bit values divided by 32767 (the lowest value clamped to -1), 8-bit values re-centred and
// divided by 128. Other sample formats, and a data chunk shorter than it declares, are errors.
WavResult<std::vector<float>> read_wav_file(const std::filesystem::path& path);

// read_wav_file for a file named by stored data, confined to `folder`: `file_name` must be a
// single name, and the file it resolves to (links followed) must lie inside the folder.
WavResult<std::vector<float>> read_wav_file_in_folder(const std::filesystem::path& folder,
                                                      std::string_view file_name);

}  // namespace quorvel::audio
