// A dictation through the whole recording path: a PulseAudio daemon of the test's own plays
// spoken words into a null sink whose monitor is the default source; the manager records it with
// the Silero detector and hands back the speech after the delayed stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "audio/device/pulse_audio_layer.h"
#include "audio/platform/linux_audio_platform.h"
#include "audio/recording/audio_recording_manager.h"
#include "audio/testing/private_pulse_server.h"
#include "audio/vad/tests/vad_test_support.h"
#include "settings/settings_store.h"

namespace quorvel::audio::testing {
namespace {

namespace fs = std::filesystem;

double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

class RecordingFromPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = core::AppHandle::create({.paths = {.resource_dir = [] { return resource_dir(); }}});
    settings::SettingsContext context;
    context.store_path = folder_.path() / "settings" / settings::kSettingsStoreFileName;
    context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  TempDir folder_;
  PrivatePulseServer pulse_;
  core::AppHandle app_ = core::AppHandle::create();
};

TEST_F(RecordingFromPulse, ADelayedStopReturnsTheSpokenWords) {
  QUORVEL_START_PULSE(pulse_, {"module-null-sink sink_name=quorvel_mic rate=16000 channels=1"});
  ASSERT_TRUE(pulse_.set_default_source("quorvel_mic.monitor"));
  const fs::path speech = folder_.path() / "speech.wav";
  ASSERT_TRUE(write_speech_wav("the quick brown fox jumps over the lazy dog", speech));
  const std::vector<float> reference = read_resampled_mono(speech, 16'000);
  ASSERT_FALSE(reference.empty());

  settings::update_settings(app_, [](settings::AppSettings& s) { s.extra_recording_buffer_ms = 300; });
  RecordingManagerServices services;
  services.host = std::make_shared<PulseAudioHost>();
  services.platform = std::make_shared<LinuxAudioPlatform>();
  auto manager = AudioRecordingManager::create(app_, settings::load_settings(app_), std::move(services));

  const std::uint64_t cancel_generation = manager->cancel_generation();
  StartedRecording started = manager->try_start_recording("transcribe", VadMode::Standard, settings::load_settings(app_));
  EXPECT_TRUE(started.readiness.recv_blocking().has_value());
  ASSERT_TRUE(pulse_.play("quorvel_mic", speech)) << pulse_.log();
  const auto samples = manager->schedule_delayed_stop("transcribe", cancel_generation, settings::load_settings(app_));

  ASSERT_TRUE(samples.has_value());
  EXPECT_FALSE(manager->stream_open());
  // The detector keeps the words and their hangover, not the silence around them.
  const double seconds = static_cast<double>(samples->size()) / 16'000.0;
  const double spoken = static_cast<double>(reference.size()) / 16'000.0;
  EXPECT_GT(seconds, 0.6 * spoken) << seconds << " s kept of " << spoken << " s spoken";
  EXPECT_LT(seconds, spoken + 1.5) << seconds << " s kept of " << spoken << " s spoken";
  EXPECT_GT(rms(*samples), 0.4 * rms(reference));
}

TEST_F(RecordingFromPulse, TheOutputMuteSwitchesTheDefaultSink) {
  QUORVEL_START_PULSE(pulse_, {"module-null-sink sink_name=quorvel_out"});
  ASSERT_TRUE(pulse_.set_default_sink("quorvel_out"));
  LinuxAudioPlatform platform(folder_.path() / "no-lid");
  EXPECT_EQ(platform.output_muted(), false);
  platform.set_output_muted(true);
  EXPECT_EQ(platform.output_muted(), true);
  platform.set_output_muted(false);
  EXPECT_EQ(platform.output_muted(), false);

  pulse_.kill();
  EXPECT_EQ(platform.output_muted(), std::nullopt);
  platform.set_output_muted(true);
}

TEST(LinuxAudioPlatformTest, TheLidIsClosedWhenAnAcpiLidReportsClosed) {
  TempDir lids;
  LinuxAudioPlatform platform(lids.path());
  EXPECT_FALSE(platform.lid_closed());
  fs::create_directories(lids.path() / "LID0");
  std::ofstream(lids.path() / "LID0" / "state") << "state:      open\n";
  EXPECT_FALSE(platform.lid_closed());
  std::ofstream(lids.path() / "LID0" / "state") << "state:      closed\n";
  EXPECT_TRUE(platform.lid_closed());
}

}  // namespace
}  // namespace quorvel::audio::testing
