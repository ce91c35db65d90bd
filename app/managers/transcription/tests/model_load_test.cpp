#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine_supervisor/protocol/names.h"
#include "managers/transcription/loading/zelcor_load_target.h"
#include "support/fake_engines.h"
#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

namespace es = engine_supervisor;
namespace qlog = core::log;
using catalog::EngineType;
using es::BackendPreference;
using es::DeviceSelector;

class ModelLoadTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    add_worker_model("w");
    add_in_process_model("p", EngineType::Parakeet);
  }
  void start_with_engines() {
    TranscriptionManagerOptions options;
    options.engines = engines_;
    start(std::move(options));
  }
  std::string load_error(const std::string& id) {
    auto outcome = manager_->load_model(id);
    return outcome ? "" : outcome.error();
  }

  std::shared_ptr<FakeEngineBuilder> engines_ = std::make_shared<FakeEngineBuilder>();
};

TEST_F(ModelLoadTest, ASuccessfulLoadEmitsStartedThenCompleted) {
  start_with_engines();
  for (const std::string id : {"w", "p"}) {
    clear_events();
    ASSERT_TRUE(manager_->load_model(id)) << id;
    const auto events = model_events();
    ASSERT_EQ(events.size(), 2u) << id;
    EXPECT_EQ(events[0].dump(), R"({"event_type":"loading_started","model_id":")" + id +
                                    R"(","model_name":null,"error":null})");
    EXPECT_EQ(events[1].dump(), R"({"event_type":"loading_completed","model_id":")" + id +
                                    R"(","model_name":"Model )" + id + R"(","error":null})");
    EXPECT_EQ(manager_->get_current_model(), id);
  }
  EXPECT_EQ(manager_->current_model(), std::nullopt);  // the in-process model emptied the worker
  EXPECT_TRUE(manager_->lock_engine()->engine.has_value());
}

TEST_F(ModelLoadTest, TheWorkerReportsCapabilitiesIntoTheModelRecord) {
  supervisor_.loaded_info.capabilities.supports_streaming = true;
  supervisor_.loaded_info.capabilities.supports_language_detect = true;
  supervisor_.loaded_info.capabilities.languages = {"en", "fr"};
  start();
  ASSERT_TRUE(manager_->load_model("w"));
  const auto record = records_->get_model_info("w");
  EXPECT_TRUE(record->supports_streaming);
  EXPECT_TRUE(record->supports_language_detection);
  EXPECT_FALSE(record->supports_translation);
  EXPECT_EQ(record->supported_languages, (std::vector<std::string>{"en", "fr"}));
}

TEST_F(ModelLoadTest, RefusalsBeforeTheLoadKeepThePreviousModel) {
  catalog::ModelInfo absent = worker_model("absent");
  absent.is_downloaded = false;
  catalog::ModelInfo busy = worker_model("busy");
  busy.is_downloading = true;
  catalog::ModelInfo half = in_process_model("half", EngineType::Canary);
  for (const auto& model : {absent, busy, half}) records_->put(model);
  write_file(models_dir() / "busy.gguf");
  fs::create_directories(models_dir() / "half");
  write_file(models_dir() / "half.partial");
  start_with_engines();
  ASSERT_TRUE(manager_->load_model("w"));

  const struct {
    std::string id;
    std::optional<std::string> name;
    std::string error;
  } cases[] = {
      {"x", std::nullopt, "Model not found: x"},
      {"absent", "Model absent", "Model not downloaded"},
      {"busy", "Model busy", "Model is currently downloading: busy"},
      {"half", "Model half", "Model directory is incomplete: half"},
  };
  for (const auto& c : cases) {
    clear_events();
    EXPECT_EQ(load_error(c.id), c.error);
    const auto events = model_events();
    ASSERT_EQ(events.size(), 2u) << c.id;
    EXPECT_EQ(events[0]["event_type"], "loading_started");
    EXPECT_EQ(events[1], to_json(ModelStateEvent::loading_failed(c.id, c.name, c.error)));
    EXPECT_EQ(manager_->get_current_model(), "w") << c.id;
    EXPECT_TRUE(manager_->current_model().has_value()) << c.id;
  }
  EXPECT_EQ(supervisor_.kinds(), std::vector<std::string>{"Load"});
}

TEST_F(ModelLoadTest, FailuresOfTheLoadItselfLeaveNoModel) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"error reply",
       [&] { supervisor_.on_load = [](const es::ModelSpec&) { return es::LoadReply(es::LoadFailure::failure("bad file")); }; },
       "Failed to load model w: bad file"},
      {"cancelled",
       [&] { supervisor_.on_load = [](const es::ModelSpec&) { return es::LoadReply(es::LoadFailure::cancelled()); }; },
       "Failed to load model w: transcription was cancelled"},
      {"stopped", [&] { supervisor_.stop(); }, "Failed to load model w: the transcription engine has stopped"},
  };
  start_with_engines();
  for (const auto& c : cases) {
    ASSERT_TRUE(manager_->load_model("p"));
    c.arrange();
    clear_events();
    EXPECT_EQ(load_error("w"), c.error) << c.name;
    EXPECT_EQ(model_events().back(), to_json(ModelStateEvent::loading_failed("w", "Model w", c.error))) << c.name;
    EXPECT_EQ(manager_->get_current_model(), std::nullopt) << c.name;
    EXPECT_FALSE(manager_->lock_engine()->engine.has_value()) << c.name;
  }
}

TEST_F(ModelLoadTest, AnInProcessBuildFailureUsesTheFamilyText) {
  start_with_engines();
  engines_->build_error = OnnxEngineError{"model not found: /m/encoder-model.onnx"};
  const std::string expected = "Failed to load parakeet model p: model not found: /m/encoder-model.onnx";
  EXPECT_EQ(load_error("p"), expected);
  EXPECT_EQ(model_events().back(), to_json(ModelStateEvent::loading_failed("p", "Model p", expected)));
}

TEST_F(ModelLoadTest, SwitchingToAnInProcessModelEmptiesTheWorkerFirst) {
  start_with_engines();
  ASSERT_TRUE(manager_->load_model("w"));
  supervisor_.hold_unloads();
  auto loading = std::async(std::launch::async, [&] { return bool(manager_->load_model("p")); });
  supervisor_.wait_for_commands(2);
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Unload"}));
  EXPECT_EQ(engines_->calls->built, 0);  // the build waits for the worker to stop
  supervisor_.release_unloads();
  EXPECT_TRUE(loading.get());
  EXPECT_EQ(engines_->calls->built, 1);

  ASSERT_TRUE(manager_->load_model("w"));
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Unload", "Load"}));
  EXPECT_EQ(engines_->calls->destroyed, 1);  // the in-process engine went away
}

TEST_F(ModelLoadTest, TheLoadAsksForTheDeviceOfTheSettingsOrTheIndex) {
  using settings::ZelcorAcceleratorSetting;
  const struct {
    std::optional<std::uint32_t> index;
    ZelcorAcceleratorSetting accelerator;
    std::optional<std::string> gpu_device;
    BackendPreference backend;
    DeviceSelector device;
    std::string device_text;
  } cases[] = {
      {2, ZelcorAcceleratorSetting::Cpu, "k", BackendPreference::Auto, {DeviceSelector::Index{2}}, "Index(2)"},
      {std::nullopt, ZelcorAcceleratorSetting::Cpu, "k", BackendPreference::Cpu, {DeviceSelector::Auto{}}, "Auto"},
      {std::nullopt, ZelcorAcceleratorSetting::Gpu, std::nullopt, BackendPreference::Auto, {DeviceSelector::Auto{}},
       "Auto"},
      {std::nullopt, ZelcorAcceleratorSetting::Gpu, R"(["vulkan",0])", BackendPreference::Auto,
       {DeviceSelector::Key{R"(["vulkan",0])"}}, R"(Key("[\"vulkan\",0]"))"},
      {std::nullopt, ZelcorAcceleratorSetting::Auto, "k", BackendPreference::Auto, {DeviceSelector::Auto{}}, "Auto"},
  };
  start();
  for (const auto& c : cases) {
    change_settings([&](settings::AppSettings& s) {
      s.zelcor_accelerator = c.accelerator;
      s.zelcor_gpu_device = c.gpu_device;
    });
    ASSERT_TRUE(manager_->load_model("w", c.index));
    const auto spec = supervisor_.received().back().model.value();
    EXPECT_EQ(spec.path, models_dir() / "w.gguf");
    EXPECT_EQ(spec.backend, c.backend) << c.device_text;
    EXPECT_EQ(spec.device, c.device) << c.device_text;
    EXPECT_EQ(debug_text(spec.device), c.device_text);
    const std::string logged = log_->messages(qlog::Level::Info).back();
    EXPECT_NE(logged.find("requested " + std::string(es::names::of(c.backend)) + ", requested device " +
                          c.device_text + ", bound backend 'CPU', bound device 'cpu'"),
              std::string::npos)
        << logged;
  }
}

TEST_F(ModelLoadTest, TheOnnxAcceleratorSettingReachesTheEngines) {
  start_with_engines();
  change_settings([](settings::AppSettings& s) { s.ort_accelerator = settings::OrtAcceleratorSetting::Cuda; });
  ASSERT_TRUE(manager_->load_model("w"));
  change_settings([](settings::AppSettings& s) { s.ort_accelerator = settings::OrtAcceleratorSetting::Cpu; });
  ASSERT_TRUE(manager_->load_model("p"));
  EXPECT_EQ(engines_->accelerators, (std::vector<OnnxAccelerator>{OnnxAccelerator::Cuda, OnnxAccelerator::Cpu}));
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "ORT accelerator set to: cuda"));
}

class BackgroundLoadTest : public ModelLoadTest {
 protected:
  // Loads block until the test opens the gate.
  void gate_loads() {
    supervisor_.on_load = [this, published = supervisor_.on_load](const es::ModelSpec& spec) {
      gate_.wait();
      return published(spec);
    };
  }
  void wait_until_idle() { manager_->loading()->lock_when_idle(); }

  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

TEST_F(BackgroundLoadTest, ASecondRequestWhileLoadingStartsNothing) {
  change_settings([](settings::AppSettings& s) { s.selected_model = "w"; });
  start();
  gate_loads();
  manager_->load_model_in_background();
  supervisor_.wait_for_commands(1);
  EXPECT_TRUE(manager_->loading()->is_loading());
  manager_->load_model_in_background();
  open_.set_value();
  wait_until_idle();
  EXPECT_EQ(supervisor_.kinds(), std::vector<std::string>{"Load"});
  EXPECT_EQ(manager_->get_current_model(), "w");
}

TEST_F(BackgroundLoadTest, ALoadedModelIsReloadedOnlyWhenAsked) {
  change_settings([](settings::AppSettings& s) { s.selected_model = "w"; });
  start();
  ASSERT_TRUE(manager_->load_model("w"));
  manager_->load_model_in_background();  // loaded, no reload asked: nothing starts
  EXPECT_FALSE(manager_->loading()->is_loading());
  manager_->request_reload();
  manager_->load_model_in_background();
  wait_until_idle();
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Load"}));
  EXPECT_FALSE(manager_->reload_requested());
}

TEST_F(BackgroundLoadTest, ADictationsRecordChoosesTheModelAndDeviceInsteadOfTheStore) {
  change_settings([](settings::AppSettings& s) {
    s.selected_model = "nothing";
    s.zelcor_accelerator = settings::ZelcorAcceleratorSetting::Cpu;
  });
  start();
  settings::AppSettings dictation = settings::load_settings(app_);
  dictation.selected_model = "w";
  dictation.zelcor_accelerator = settings::ZelcorAcceleratorSetting::Gpu;
  dictation.zelcor_gpu_device = R"(["vulkan",0])";
  manager_->load_model_in_background(dictation);
  wait_until_idle();
  EXPECT_EQ(manager_->get_current_model(), "w");
  ASSERT_EQ(supervisor_.kinds(), std::vector<std::string>{"Load"});
  EXPECT_EQ(supervisor_.received().back().model.value().device, (DeviceSelector{DeviceSelector::Key{R"(["vulkan",0])"}}));
}

TEST_F(BackgroundLoadTest, AFailedBackgroundLoadIsLoggedAndClearsTheFlag) {
  change_settings([](settings::AppSettings& s) { s.selected_model = "nothing"; });
  start();
  manager_->load_model_in_background();
  wait_until_idle();
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Failed to load model: Model not found: nothing"));
}

TEST(LoadingGuardTest, OneGuardAtATimeAndItsReleaseWakesEveryWaiter) {
  auto state = std::make_shared<LoadingState>();
  auto guard = try_start_loading(state);
  ASSERT_TRUE(guard);
  EXPECT_FALSE(try_start_loading(state));
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto lock = state->lock_when_idle();
      ++woken;
    });
  }
  EXPECT_EQ(woken, 0);
  guard.reset();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(try_start_loading(state));
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
