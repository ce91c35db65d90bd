// Writes the seed corpus of audio_file_fuzz into the folder given as the only argument: short
// tones as the recorder saves them, and in the other WAV layouts and compressed formats the
// feedback-sound decoder reads (written with libsndfile).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/wav/save_wav_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 200;
constexpr int kRate = 16000;

std::vector<float> tone(int channels) {
  std::vector<float> samples(static_cast<size_t>(kFrames * channels));
  for (int i = 0; i < kFrames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i * channels + c)] =
          0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * (c + 1) * i / kRate));
  return samples;
}

struct SoundSeed {
  const char* name;
  int format;
  int channels;
};

constexpr SoundSeed kSeeds[] = {
    {"pcm_u8_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
    {"pcm_24_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
    {"float_mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
    {"extensible_pcm_16_stereo.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2},
    {"pcm_16_mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
    {"vorbis_mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
    {"layer_3_mono.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
};

bool write_sound(const fs::path& path, const SoundSeed& seed) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = seed.channels;
  info.format = seed.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const std::vector<float> samples = tone(seed.channels);
  const bool written = sf_writef_float(file, samples.data(), kFrames) == kFrames;
  return sf_close(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (auto error = quorvel::audio::save_wav_file(folder / "recording.wav", tone(1))) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error->message.c_str());
    return 1;
  }
  for (const SoundSeed& seed : kSeeds) {
    if (!write_sound(folder / seed.name, seed)) {
      std::fprintf(stderr, "%s: libsndfile cannot write %s: %s\n", argv[0], seed.name, sf_strerror(nullptr));
      return 1;
    }
  }
  return 0;
}
