#include "audio/wav/save_wav_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/testing/run_program.h"
#include "core/log_capture.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
namespace qlog = core::log;

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes_as_text(const fs::path& file) {
  const std::vector<std::uint8_t> bytes = read_bytes(file);
  return {bytes.begin(), bytes.end()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& b) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  return out;
}

// Scale by 32767 in single precision, truncate toward zero, clamp; in double precision.
std::int16_t reference(float sample) {
  const double scaled = static_cast<double>(sample * 32767.0f);
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::trunc(scaled), -32768.0, 32767.0));
}

class SaveWavFile : public ::testing::Test {
 protected:
  SaveWavFile() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-wav-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~SaveWavFile() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SaveWavFile, OneSampleGivesTheCanonicalHeader) {
  const fs::path file = dir_ / "one.wav";
  const std::vector<float> one = {0.5f};
  ASSERT_FALSE(save_wav_file(file, one));
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',  //
      16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,            // 16000 Hz, 32000 B/s
      2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0, 0xff, 0x3f};               // 16383
  EXPECT_EQ(read_bytes(file), expected);
}

TEST_F(SaveWavFile, ConvertsByScalingTruncatingAndClamping) {
  struct Case {
    float sample;
    std::int16_t stored;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {1.0f, 32767},      {-1.0f, -32767},      {1.5f, 32767},         {-2.0f, -32768},
      {0.99999f, 32766},  {std::nanf(""), 0},   {-1.0000306f, -32768}, {-1.00003f, -32767},
      {0.00009f, 2},      {-0.00009f, -2},      {1e10f, 32767},        {-1e10f, -32768},
      {inf, 32767},       {-inf, -32768},       {0.0f, 0},             {-0.0f, 0},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.sample);
  const fs::path file = dir_ / "table.wav";
  ASSERT_FALSE(save_wav_file(file, samples));
  const std::vector<std::int16_t> stored = samples_of(read_bytes(file));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(stored[i], cases[i].stored) << "sample " << cases[i].sample;
    EXPECT_EQ(stored[i], reference(cases[i].sample)) << "sample " << cases[i].sample;
  }
}

TEST_F(SaveWavFile, AMinuteOfAudioReadsBackBitExactThroughOtherReaders) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-1.2f, 1.2f);
  std::vector<float> samples(960000);
  for (float& s : samples) s = level(random);
  const fs::path file = dir_ / "minute.wav";
  ASSERT_FALSE(save_wav_file(file, samples));

  const std::vector<std::uint8_t> bytes = read_bytes(file);
  ASSERT_EQ(bytes.size(), 1920044u);
  EXPECT_EQ(u32_at(bytes, 4), 1920036u);
  EXPECT_EQ(u32_at(bytes, 40), 1920000u);

  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  std::vector<short> decoded(samples.size());
  EXPECT_EQ(sf_read_short(sound, decoded.data(), static_cast<sf_count_t>(decoded.size())),
            static_cast<sf_count_t>(decoded.size()));
  sf_close(sound);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) mismatches += decoded[i] != reference(samples[i]);
  EXPECT_EQ(mismatches, 0u);

  const fs::path out = dir_ / "readers.out", log = dir_ / "readers.log";
  ASSERT_TRUE(testing::run_program_to_file(
      {"/usr/bin/python3", "-c",
       "import sys, wave\nw = wave.open(sys.argv[1])\n"
       "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
       file.string()},
      out, log));
  EXPECT_EQ(bytes_as_text(out), "1 2 16000 960000\n");
  ASSERT_TRUE(testing::run_program_to_file({"soxi", "-s", file.string()}, out, log));
  EXPECT_EQ(bytes_as_text(out), "960000\n");
}

TEST_F(SaveWavFile, AnExistingFileIsReplaced) {
  const fs::path file = dir_ / "again.wav";
  ASSERT_FALSE(save_wav_file(file, std::vector<float>(5000, 0.25f)));
  ASSERT_FALSE(save_wav_file(file, std::vector<float>{0.25f}));
  EXPECT_EQ(fs::file_size(file), 46u);
}

TEST_F(SaveWavFile, NoSamplesGiveAHeaderOnlyFile) {
  const fs::path file = dir_ / "empty.wav";
  ASSERT_FALSE(save_wav_file(file, {}));
  const std::vector<std::uint8_t> bytes = read_bytes(file);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST_F(SaveWavFile, FailuresReturnTheSystemsReason) {
  struct Case {
    fs::path path;
    std::size_t samples;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir_ / "missing" / "a.wav", 10, "No such file or directory"},
      {"/dev/full", 10, "No space left on device"},     // fails at the final write-out
      {"/dev/full", 100000, "No space left on device"},  // fails while appending
  };
  for (const auto& c : cases) {
    const auto error = save_wav_file(c.path, std::vector<float>(c.samples, 0.1f));
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->message, c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SaveWavFile, LogsThePathInItsDebugForm) {
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  const fs::path file = dir_ / "say \"hi\".wav";
  ASSERT_FALSE(save_wav_file(file, std::vector<float>{0.0f}));
  EXPECT_EQ(capture->records(),
            (std::vector<qlog::CapturedRecord>{{"quorvel_lib::audio_toolkit::audio::utils", qlog::Level::Debug,
                                                "Saved WAV file: \"" + (dir_ / "say \\\"hi\\\".wav").string() + "\""}}));
}

}  // namespace
}  // namespace quorvel::audio
