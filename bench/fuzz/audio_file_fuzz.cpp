// Feeds arbitrary bytes, as a file, to the WAV reader and to the feedback-sound decoder with the
// conversion to an output stream's format. Each must give samples or its error, never a crash.
// What the WAV reader accepts must agree with its header (integer samples within [-1, 1]), and a
// decoded sound must convert.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "audio/sounds/sound_conversion.h"
#include "audio/sounds/sound_decoder.h"
#include "audio/sounds/sound_error.h"
#include "audio/wav/read_wav_file.h"

namespace audio = quorvel::audio;

namespace {

constexpr std::uint32_t kOutputRate = 48000;
constexpr std::uint16_t kOutputChannels = 2;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "audio_file_fuzz: %s\n", what);
  std::abort();
}

const std::filesystem::path& sound_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("audio_file_fuzz." + std::to_string(getpid()));
  return path;
}

void write_sound(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(sound_path().c_str(), "wb");
  check(file != nullptr, "cannot create the sound file");
  const bool written = std::fwrite(data, 1, size, file) == size;
  check(std::fclose(file) == 0 && written, "cannot write the sound file");
}

void read_as_wav() {
  const auto spec = audio::read_wav_spec(sound_path());
  const auto samples = audio::read_wav_file(sound_path());
  if (const auto* read = std::get_if<std::vector<float>>(&samples)) {
    check(std::holds_alternative<audio::WavSpec>(spec),
          "samples read from a file whose header does not read");
    const audio::WavSpec& header = std::get<audio::WavSpec>(spec);
    check(header.channels > 0 && read->size() % header.channels == 0, "samples that fill no whole frame");
    if (header.sample_format == audio::WavSampleFormat::Int)
      for (float sample : *read)
        check(sample >= -1.0f && sample <= 1.0f, "an integer sample outside [-1, 1]");
  }
}

void decode_as_feedback_sound() {
  try {
    const audio::DecodedSound sound = audio::decode_sound_file(sound_path());
    check(sound.channels > 0 && sound.sample_rate > 0, "a decoded sound without channels or rate");
    const audio::DecodedSound converted = audio::convert_sound(sound, kOutputRate, kOutputChannels);
    check(converted.samples.size() % kOutputChannels == 0, "a converted sound that fills no whole frame");
  } catch (const audio::SoundError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] { std::remove(sound_path().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_sound(data, size);
  read_as_wav();
  decode_as_feedback_sound();
  return 0;
}
