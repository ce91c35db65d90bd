#include "recording_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>

#include "core/clock.h"
#include "core/events.h"
#include "settings/settings_store.h"

namespace quorvel::audio::testing {

namespace fs = std::filesystem;

namespace {

// Keeps (or drops) every frame.
class FixedDetector final : public VoiceActivityDetector {
 public:
  explicit FixedDetector(bool keep) : keep_(keep) {}
  VadResult<KeptSamples> push_frame(std::span<const float> frame) override {
    if (!keep_) return KeptSamples{};
    return KeptSamples{frame};
  }
  std::size_t frame_samples() const override { return 480; }
  VadResult<bool> is_voice(std::span<const float>) override { return keep_; }
  void set_hangover_frames(std::size_t) override {}
  std::optional<SmoothingState> speech_state() const override { return std::nullopt; }
  void reset() override {}

 private:
  bool keep_;
};

}  // namespace

std::vector<float> constant(std::size_t count, float value) { return std::vector<float>(count, value); }

void RecordingFixture::SetUp() {
  static std::atomic<int> counter = 0;
  root_ = fs::temp_directory_path() / ("quorvel-recording-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root_);
  fs::create_directories(root_ / "data");
  app_ = core::AppHandle::create({.clock = clock_,
                                  .paths = {.app_data_dir = [data = root_ / "data"] { return data; },
                                            .resource_dir = [resources = root_ / "resources"] { return resources; }}});
  settings::SettingsContext context;
  context.store_path = root_ / "settings" / settings::kSettingsStoreFileName;
  context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
  context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  app_.manage(std::make_shared<settings::SettingsContext>(context));
  app_.events().add_window_sink(events_);
  attached_ = std::make_unique<core::log::ScopedSink>(logs_);
  main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
  default_mic_ = add_input("Built-in Microphone");
  host_->default_input = default_mic_;
  timings_.worker.startup_timeout = std::chrono::seconds(60);
  timings_.worker.pause_timeout = std::chrono::seconds(60);
}

void RecordingFixture::TearDown() {
  manager_.reset();
  run_idle_closes();
  app_.events().flush();
  app_.main_loop().quit();
  main_thread_.join();
  app_.shutdown();
  settings::flush_settings_store();
  attached_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void RecordingFixture::change_settings(const std::function<void(settings::AppSettings&)>& change) {
  settings::update_settings(app_, change);
}

settings::AppSettings RecordingFixture::stored_settings() const { return settings::load_settings(app_); }

std::shared_ptr<RunningTestDevice> RecordingFixture::add_input(const std::string& name, std::uint16_t channels) {
  auto device = std::make_shared<RunningTestDevice>(name, channels);
  host_->inputs.push_back(device);
  return device;
}

AudioRecordingManager& RecordingFixture::create_manager() {
  RecordingManagerServices services;
  services.host = host_;
  services.platform = platform_;
  services.make_vad = [this](VadBackend backend) -> VadResult<CreatedVad> {
    if (during_vad_creation_) during_vad_creation_();
    std::lock_guard lock(mutex_);
    ++vad_creations_;
    if (fail_vad_creation_) return VadError{"Failed to create SileroVad: no model"};
    return CreatedVad{std::make_unique<FixedDetector>(backend == VadBackend::Silero), 480, 15, 55};
  };
  services.mark_microphone_ready = [this] {
    std::lock_guard lock(mutex_);
    ++microphone_ready_marks_;
  };
  services.play_sound = [this](const fs::path& file) {
    {
      std::lock_guard lock(mutex_);
      played_sounds_.push_back(file);
    }
    if (during_start_sound_) during_start_sound_();
  };
  services.launch_detached = [this](std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // The idle close sleeps from now, so its deadline is known before its thread runs.
    idle_close_deadlines_.push_back(clock_->now() + timings_.idle_close);
    detached_.emplace_back(std::move(work));
  };
  manager_ = AudioRecordingManager::create(app_, stored_settings(), std::move(services), timings_);
  return *manager_;
}

void RecordingFixture::run_idle_closes() {
  std::vector<std::thread> threads;
  std::vector<core::Clock::time_point> deadlines;
  {
    std::lock_guard lock(mutex_);
    threads.swap(detached_);
    deadlines.swap(idle_close_deadlines_);
  }
  if (threads.empty()) return;
  // Every close waits on the clock before it moves: an advance before a thread sleeps would be lost.
  std::map<core::Clock::time_point, std::size_t> waiting;
  for (const core::Clock::time_point deadline : deadlines) {
    if (deadline > clock_->now()) ++waiting[deadline];
  }
  for (const auto& [deadline, count] : waiting) clock_->wait_for_deadline(deadline, count);
  clock_->advance(timings_.idle_close);
  for (std::thread& thread : threads) thread.join();
}

StartedRecording RecordingFixture::start_and_wait_until_ready(RunningTestDevice& device, VadMode mode) {
  StartedRecording started = manager_->try_start_recording("transcribe", mode, settings::load_settings(app_));
  device.prime(kPrimer);
  EXPECT_TRUE(started.readiness.recv_blocking().has_value());
  device.prime(std::nullopt);
  return started;
}

void RecordingFixture::wait_until_ready(StartedRecording& started, RunningTestDevice& device) {
  device.prime(kPrimer);
  manager_->wait_for_microphone_ready(std::move(started.readiness), started.generation, settings::load_settings(app_));
  device.prime(std::nullopt);
}

std::vector<core::Event> RecordingFixture::events_named(const std::string& name) {
  app_.run_on_main_thread_and_wait([] {});  // what was queued for the main thread has run
  app_.events().flush();
  return events_->events_named(name);
}

std::optional<std::vector<float>> RecordingFixture::stop_now(const std::string& binding) {
  return manager_->schedule_delayed_stop(binding, manager_->cancel_generation(), settings::load_settings(app_));
}

}  // namespace quorvel::audio::testing
