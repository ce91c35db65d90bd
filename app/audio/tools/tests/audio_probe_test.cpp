// The audio-probe tool against a private PulseAudio daemon with a 1 kHz sine source (0.5).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/testing/private_pulse_server.h"
#include "audio/testing/run_program.h"
#include "audio/testing/scoped_env.h"
#include "audio/testing/signal_measures.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

std::string read_file_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> read_f32(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

class AudioProbe : public ::testing::Test {
 protected:
  bool probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUORVEL_AUDIO_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::run_program_to_file(argv, out_, log_);
  }

  testing::PrivatePulseServer pulse_;
  fs::path out_ = pulse_.root() / "probe.out";
  fs::path log_ = pulse_.root() / "probe.log";
};

const std::vector<std::string> kSineAndSpeakerModules = {
    "module-sine-source source_name=quorvel_sine rate=48000 frequency=1000",
    "module-null-sink sink_name=quorvel_speakers sink_properties=device.description=QuorvelSpeakers"};

TEST_F(AudioProbe, ListsTheVirtualDevices) {
  QUORVEL_START_PULSE(pulse_, kSineAndSpeakerModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  ASSERT_TRUE(probe({"--list"})) << read_file_text(log_);
  EXPECT_EQ(read_file_text(out_),
            "Input devices:\n"
            "  0* Sine source at 1000 Hz\n"
            "  1  Monitor of QuorvelSpeakers\n"
            "Output devices:\n"
            "  0* QuorvelSpeakers\n");
}

TEST_F(AudioProbe, CapturesOneSecondOfTheSineSource) {
  QUORVEL_START_PULSE(pulse_, kSineAndSpeakerModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  ASSERT_TRUE(probe({"--capture", "1"})) << read_file_text(log_);
  EXPECT_EQ(read_file_text(log_), "Captured 48000 samples at 48000 Hz\n");
  const std::vector<float> samples = read_f32(out_);
  ASSERT_EQ(samples.size(), 48000u);
  const std::vector<float> steady(samples.begin() + 24000, samples.end());
  EXPECT_NEAR(testing::rms(steady), 0.5 / std::sqrt(2.0), 0.02);
  const double tone = testing::goertzel_power(steady, 1000.0, 48000.0);
  for (double other : {250.0, 500.0, 1500.0, 2000.0, 4000.0}) {
    EXPECT_GT(tone, 1000.0 * testing::goertzel_power(steady, other, 48000.0)) << other << " Hz";
  }
}

// PortAudio answers; ALSA's own messages may precede ours. ALSA unloads its plugins at exit,
// which the leak checker misreads as leaks of the tool.
TEST_F(AudioProbe, WithoutAnAudioServerCaptureFailsWithAnError) {
  testing::ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0");
  EXPECT_FALSE(probe({"--capture", "1"}));
  const std::string log = read_file_text(log_);
  EXPECT_TRUE(log.find("Failed to build input stream: ") != std::string::npos ||
              log.find("Failed to start microphone stream: ") != std::string::npos ||
              log.find("Failed to fetch preferred config: ") != std::string::npos ||
              log.find("no default input device") != std::string::npos)
      << log;
}

TEST_F(AudioProbe, RefusesUnknownArguments) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--capture"}, {"--capture", "0"},
                                                                      {"--capture", "1s"}, {"--play"}}) {
    EXPECT_FALSE(probe(arguments));
    EXPECT_EQ(read_file_text(log_), "usage: audio-probe --list | --capture SECONDS\n");
    fs::remove(log_);
  }
}

}  // namespace
}  // namespace quorvel::audio
