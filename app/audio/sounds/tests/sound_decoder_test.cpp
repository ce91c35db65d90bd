#include "audio/sounds/sound_decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/sounds/sound_error.h"
#include "audio/testing/run_program.h"
#include "audio/testing/signal_measures.h"
#include "support/ci_prerequisite.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 22050;

std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
  }
  return samples;
}

class SoundDecoder : public ::testing::Test {
 protected:
  SoundDecoder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-sounds-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~SoundDecoder() override { fs::remove_all(dir_); }

  // Half a second of the tone from sox in `type`, under a name that hides the format.
  fs::path sox_fixture(const std::string& type, int channels) {
    const fs::path file = dir_ / (type + std::to_string(channels) + "-content.snd");
    const fs::path log = dir_ / "sox.log";
    EXPECT_TRUE(testing::run_program({"sox", "-n", "-r", std::to_string(kRate), "-c", std::to_string(channels), "-t",
                                      type, file.string(), "synth", "0.5", "sine", "440", "vol", "0.5"},
                                     &log));
    return file;
  }

  // MP3 through libsndfile's LAME encoder; no MP3 writer is installed besides it.
  fs::path mp3_fixture() {
    const fs::path file = dir_ / "mp3-content.snd";
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!sound) return {};
    const std::vector<float> samples = tone(kRate / 2);
    sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
    return file;
  }

  fs::path dir_;
};

struct FormatCase {
  std::string format;
  fs::path file;
  int channels;
};

// The decoded sound has the fixture's rate, channels, length and waveform.
void expect_decodes_the_tone(const FormatCase& c) {
  const DecodedSound sound = decode_sound_file(c.file);
  EXPECT_EQ(sound.sample_rate, static_cast<std::uint32_t>(kRate)) << c.format;
  ASSERT_EQ(sound.channels, c.channels) << c.format;
  // Lossy coders may pad with a frame of their own.
  EXPECT_NEAR(static_cast<double>(sound.frames()), kRate / 2, 2048.0) << c.format;
  std::vector<float> first_channel;
  for (std::size_t f = 0; f < sound.frames(); ++f) first_channel.push_back(sound.samples[f * sound.channels]);
  EXPECT_GT(testing::best_correlation(first_channel, tone(kRate / 2), 2000), 0.99) << c.format;
}

TEST_F(SoundDecoder, DecodesEachFormatByItsContent) {
  const std::vector<FormatCase> cases = {
      {"wav", sox_fixture("wav", 1), 1},
      {"wav", sox_fixture("wav", 2), 2},
      {"flac", sox_fixture("flac", 1), 1},
      {"ogg", sox_fixture("ogg", 2), 2},
  };
  for (const auto& c : cases) expect_decodes_the_tone(c);
}

TEST_F(SoundDecoder, DecodesMp3ByItsContent) {
  const fs::path mp3 = mp3_fixture();
  if (mp3.empty()) QUORVEL_MISSING_PREREQUISITE("this libsndfile cannot encode MP3");
  expect_decodes_the_tone({"mp3", mp3, 1});
}

TEST_F(SoundDecoder, RefusesWhatIsNotASound) {
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"notes.wav", "These are my notes, not a sound.\n"},
      {"empty.wav", ""},
      {"truncated.wav", "RIFF\x24\x00\x00\x00WAVEfmt "},
      // 16-bit mono at 2 Hz: the fuzzer's file that took the conversion to 48 kHz past its time limit.
      {"two_hertz.wav",
       std::string("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x02\x00\x00\x00"
                   "\x04\x00\x00\x00\x02\x00\x10\x00"
                   "data\x08\x00\x00\x00\x00\x0b\xad\x15\xb5\x1f\xcb\x28",
                   52)},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    try {
      decode_sound_file(file);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const SoundError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("Unrecognised sound file: ")) << error.what();
    }
  }
}

TEST_F(SoundDecoder, AMissingFileGivesTheOpenError) {
  try {
    decode_sound_file(dir_ / "custom_stop.wav");
    ADD_FAILURE() << "a missing file decoded";
  } catch (const SoundError& error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

}  // namespace
}  // namespace quorvel::audio
