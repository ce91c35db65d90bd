// Feedback sounds played through the PulseAudio layer into null sinks of a daemon the test
// starts, captured from the sinks' monitors. A null sink that has been idle renders up to two
// seconds ahead before it honours a stream's latency, so playbacks here get a wide margin.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device/build_input_stream.h"
#include "audio/device/device_listing.h"
#include "audio/device/pulse_audio_layer.h"
#include "audio/device/tests/capture_test_support.h"
#include "audio/sounds/feedback_sounds.h"
#include "audio/sounds/sound_file_choice.h"
#include "audio/testing/private_pulse_server.h"
#include "audio/testing/run_program.h"
#include "audio/testing/signal_measures.h"
#include "core/log_capture.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
namespace qlog = core::log;

constexpr std::chrono::milliseconds kMargin{15000};

const std::vector<std::string> kTwoSinkModules = {
    "module-null-sink sink_name=quorvel_speakers sink_properties=device.description=QuorvelSpeakers rate=48000 "
    "channels=2",
    "module-null-sink sink_name=quorvel_headphones sink_properties=device.description=QuorvelHeadphones rate=44100 "
    "channels=1"};

// Drains a monitor's capture stream on a thread of its own while the sound plays.
class MonitorRecording {
 public:
  MonitorRecording(AudioHost& host, const std::string& monitor) {
    const auto entry = find_named(list_input_devices(host), monitor);
    if (!entry) throw std::runtime_error("no monitor " + monitor);
    built_ = std::make_unique<BuiltInputStream>(build_input_stream(*entry->device, cache_, std::nullopt,
                                                                   std::make_shared<CaptureControl>(),
                                                                   std::make_shared<std::atomic<bool>>(false)));
    reader_ = std::thread([this] {
      while (!stop_.load()) {
        const std::vector<float> part = read_ring(*built_, built_->sample_rate / 50, std::chrono::seconds(1));
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), part.begin(), part.end());
      }
    });
  }
  ~MonitorRecording() { finish(); }

  std::uint32_t rate() const { return built_->sample_rate; }

  // Everything recorded, once another half second has arrived after this call.
  std::vector<float> finish() {
    if (reader_.joinable()) {
      const std::size_t until = size() + rate() / 2;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (size() < until && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop_.store(true);
      reader_.join();
    }
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

  InputConfigCache cache_;
  std::unique_ptr<BuiltInputStream> built_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  std::thread reader_;
};

class FeedbackPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_PULSE(pulse_, kTwoSinkModules);
    ASSERT_TRUE(pulse_.set_default_sink("quorvel_headphones"));
    host_ = std::make_unique<PulseAudioHost>();
  }

  fs::path theme_sound() const { return fs::path(QUORVEL_TEST_RESOURCE_DIR) / "sounds" / "marimba_start.wav"; }

  // 0.3 s of 440 Hz at amplitude 0.25.
  fs::path quiet_tone() {
    const fs::path file = pulse_.root() / "tone.wav";
    EXPECT_TRUE(testing::run_program(
        {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file.string(), "synth", "0.3", "sine", "440", "vol", "0.25"},
        nullptr));
    return file;
  }

  // The RMS of the 0.2 s after the onset.
  static double tone_rms(const std::vector<float>& captured, std::uint32_t rate) {
    const std::size_t start = testing::onset(captured, 0.02f) + rate / 50;
    if (start + rate / 5 > captured.size()) return 0.0;
    return testing::rms({captured.begin() + static_cast<long>(start), captured.begin() + static_cast<long>(start + rate / 5)});
  }

  testing::PrivatePulseServer pulse_;
  std::unique_ptr<PulseAudioHost> host_;
  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
};

TEST_F(FeedbackPlayback, TheThemeSoundPlaysOnTheSelectedDevice) {
  MonitorRecording speakers(*host_, "Monitor of QuorvelSpeakers");
  MonitorRecording headphones(*host_, "Monitor of QuorvelHeadphones");
  play_feedback_sound(*host_, {.output_device = "QuorvelSpeakers", .margin = kMargin}, theme_sound());
  const std::vector<float> captured = speakers.finish();
  const std::vector<float> reference = testing::read_resampled_mono(theme_sound(), static_cast<int>(speakers.rate()));
  ASSERT_FALSE(reference.empty());
  EXPECT_GT(testing::best_correlation(captured, reference), 0.9);
  EXPECT_LT(testing::rms(headphones.finish()), 1e-3);
}

TEST_F(FeedbackPlayback, DefaultAndUnknownNamesPlayOnTheSystemDefault) {
  for (const std::optional<std::string>& selected :
       {std::optional<std::string>{}, std::optional<std::string>{"Default"}, std::optional<std::string>{"default"}}) {
    MonitorRecording headphones(*host_, "Monitor of QuorvelHeadphones");
    play_feedback_sound(*host_, {.output_device = selected, .margin = kMargin}, theme_sound());
    const std::vector<float> reference =
        testing::read_resampled_mono(theme_sound(), static_cast<int>(headphones.rate()));
    EXPECT_GT(testing::best_correlation(headphones.finish(), reference), 0.9) << selected.value_or("<unset>");
  }
  EXPECT_EQ(log_->messages(qlog::Level::Warn),
            (std::vector<std::string>{"Device 'default' not found, using default device"}));
}

TEST_F(FeedbackPlayback, TheVolumeScalesWhatIsHeard) {
  const fs::path tone = quiet_tone();
  const struct {
    float volume;
    double rms;
  } cases[] = {{1.0f, 0.25 / std::sqrt(2.0)}, {2.0f, 0.5 / std::sqrt(2.0)}, {5.0f, 0.5 / std::sqrt(2.0)}};
  for (const auto& c : cases) {
    MonitorRecording speakers(*host_, "Monitor of QuorvelSpeakers");
    play_feedback_sound(*host_, {.output_device = "QuorvelSpeakers", .volume = c.volume, .margin = kMargin}, tone);
    EXPECT_NEAR(tone_rms(speakers.finish(), speakers.rate()), c.rms, 0.01) << c.volume;
  }
  MonitorRecording silent(*host_, "Monitor of QuorvelSpeakers");
  play_feedback_sound(*host_, {.output_device = "QuorvelSpeakers", .volume = 0.0f, .margin = kMargin}, tone);
  EXPECT_LT(testing::rms(silent.finish()), 1e-4);
}

// Through the application: its settings choose the device, a failure is logged and swallowed.
TEST_F(FeedbackPlayback, TheApplicationsSettingsChooseAndFailuresAreLogged) {
  const auto app = core::AppHandle::create(
      {.paths = {.app_data_dir = [root = pulse_.root()] { return root; },
                 .resource_dir = [] { return fs::path(QUORVEL_TEST_RESOURCE_DIR); }}});
  app.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
      .store_path = pulse_.root() / "settings.json",
      .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
  settings::update_settings(app, [](settings::AppSettings& s) { s.selected_output_device = "QuorvelSpeakers"; });

  const auto start = play_feedback_for(app, settings::SoundTheme::Marimba, SoundKind::Start);
  ASSERT_TRUE(start);
  {
    MonitorRecording speakers(*host_, "Monitor of QuorvelSpeakers");
    play_sound_file(app, *start, kMargin);
    const std::vector<float> reference = testing::read_resampled_mono(*start, static_cast<int>(speakers.rate()));
    EXPECT_GT(testing::best_correlation(speakers.finish(), reference), 0.9);
  }

  const auto custom = play_feedback_for(app, settings::SoundTheme::Custom, SoundKind::Stop);
  ASSERT_TRUE(custom);
  play_sound_file(app, *custom, kMargin);
  EXPECT_EQ(log_->messages(qlog::Level::Error),
            (std::vector<std::string>{"Failed to play sound '" + custom->string() + "': No such file or directory"}));
  settings::flush_settings_store();
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::audio
