#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "core/command_registry.h"
#include "core/events.h"
#include "managers/transcription/manager/transcription_commands.h"
#include "settings/settings_events.h"
#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

namespace json = core::json;
namespace qlog = core::log;
using engine_supervisor::DeviceInfo;
using engine_supervisor::DeviceKind;

constexpr const char* kUnloadedEvent = R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})";

class UnloadTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    register_transcription_commands(registry_);
  }

  core::CommandOutcome dispatch(const std::string& command, const std::string& args = "null") {
    // Async commands answer from a task: wait for the one reply.
    auto reply = std::make_shared<std::promise<core::CommandOutcome>>();
    auto answer = reply->get_future();
    EXPECT_TRUE(registry_.dispatch(core::Invocation{command, json::parse(args), std::nullopt, "main", app_},
                                   [reply](core::CommandOutcome outcome) { reply->set_value(std::move(outcome)); }));
    return answer.get();
  }

  core::CommandRegistry registry_;
};

TEST_F(UnloadTest, EveryUnloadEmitsOneEventAndEmptiesTheWorker) {
  add_worker_model("m");
  start();
  app_.manage(manager_);
  const struct {
    const char* name;
    std::function<void()> unload;
  } paths[] = {
      {"unload_model", [&] { manager_->unload_model(); }},
      {"unload_model_timed", [&] { manager_->unload_model_timed(); }},
      {"unload_model_manually", [&] { EXPECT_TRUE(dispatch("unload_model_manually").ok); }},
  };
  for (const auto& path : paths) {
    for (const bool loaded : {true, false}) {
      if (loaded) {
        ASSERT_TRUE(manager_->load_model("m"));
      }
      clear_events();
      const std::uint64_t epoch = supervisor_.shared()->cancel_epoch.load();
      const std::size_t commands = supervisor_.received().size();
      path.unload();
      supervisor_.wait_for_commands(commands + 1);
      EXPECT_EQ(supervisor_.received().back().kind, "Unload") << path.name;
      EXPECT_EQ(supervisor_.shared()->cancel_epoch.load(), epoch + 1) << path.name;
      ASSERT_EQ(model_events().size(), 1u) << path.name << (loaded ? " loaded" : " empty");
      EXPECT_EQ(model_events()[0].dump(), kUnloadedEvent);
      EXPECT_EQ(manager_->get_current_model(), std::nullopt);
    }
  }
}

TEST_F(UnloadTest, TimedUnloadWaitsForTheAcknowledgementAndManualDoesNot) {
  add_worker_model("m");
  start();
  app_.manage(manager_);
  ASSERT_TRUE(manager_->load_model("m"));
  supervisor_.hold_unloads();
  std::atomic<bool> returned = false;
  std::thread timed([&] {
    manager_->unload_model_timed();
    returned = true;
  });
  supervisor_.wait_for_commands(2);
  EXPECT_FALSE(returned);
  supervisor_.release_unloads();
  timed.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(log_->messages(qlog::Level::Debug).back().rfind("Model unloaded manually (took ", 0), 0u);

  supervisor_.hold_unloads();
  EXPECT_TRUE(dispatch("unload_model_manually").ok);  // replies while the worker still unloads
  supervisor_.wait_for_commands(3);
  supervisor_.release_unloads();
}

TEST_F(UnloadTest, AStoppedSupervisorStillEmptiesTheManager) {
  add_worker_model("m");
  start();
  ASSERT_TRUE(manager_->load_model("m"));
  supervisor_.stop();
  clear_events();
  manager_->unload_model_timed();  // nothing to wait for
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);
  EXPECT_EQ(model_events().size(), 1u);
}

TEST_F(UnloadTest, UnloadTimeoutCommandStoresKnownNamesWithoutAnEvent) {
  const auto stored = [&] { return settings::load_settings(app_).model_unload_timeout; };
  const auto before = stored();
  const auto refused = dispatch("set_model_unload_timeout", R"({"timeout":"min3"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.rfind("invalid args `timeout` for command `set_model_unload_timeout`: ", 0), 0u)
      << refused.error;
  EXPECT_EQ(stored(), before);

  ASSERT_TRUE(dispatch("set_model_unload_timeout", R"({"timeout":"sec15"})").ok);
  EXPECT_EQ(stored(), settings::ModelUnloadTimeout::Sec15);
  app_.events().flush();
  EXPECT_TRUE(events_->events_named(settings::kSettingsChangedEvent).empty());
}

TEST_F(UnloadTest, CommandsWithoutTheManagerReportTheMissingState) {
  for (const char* command : {"unload_model_manually", "get_available_accelerators"}) {
    const auto outcome = dispatch(command);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, core::missing_state_text("transcriptionManager", command));
  }
}

DeviceInfo device(std::string name, std::string description, DeviceKind type, std::uint64_t memory,
                  std::string key, std::string kind) {
  DeviceInfo d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.device_type = type;
  d.memory_total = memory;
  d.key = std::move(key);
  d.kind = std::move(kind);
  return d;
}

TEST_F(UnloadTest, AcceleratorsListTheGpusOfTheDeviceListing) {
  start();
  app_.manage(manager_);
  const DeviceInfo cpu = device("CPU", "", DeviceKind::Cpu, 0, R"(["cpu"])", "cpu");
  const struct {
    std::vector<DeviceInfo> devices;
    std::string reply;
  } cases[] = {
      {{cpu}, R"({"transcribe":["auto","cpu","gpu"],"ort":["cpu"],"gpu_devices":[]})"},
      {{cpu, device("Vulkan0", "", DeviceKind::Gpu, 8ull << 30, R"(["vulkan",0])", "vulkan"),
        device("Vulkan1", "Integrated Graphics", DeviceKind::Igpu, (3ull << 30) + 12345, R"(["vulkan",1])",
               "vulkan"),
        device("NPU", "Accelerator", DeviceKind::Accel, 1ull << 30, R"(["npu"])", "npu")},
       R"({"transcribe":["auto","cpu","gpu"],"ort":["cpu"],"gpu_devices":[)"
       R"({"id":"[\"vulkan\",0]","name":"Vulkan0","total_vram_mb":8192},)"
       R"({"id":"[\"vulkan\",1]","name":"Integrated Graphics","total_vram_mb":3072}]})"},
  };
  for (const auto& c : cases) {
    *supervisor_.shared()->compute_devices.lock() = c.devices;
    const auto outcome = dispatch("get_available_accelerators");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value.dump(), c.reply);
  }
  manager_->log_compute_devices();
  EXPECT_TRUE(log_->contains(qlog::Level::Info,
                             "zelcor-engine initialized with 4 compute device(s): [CPU (cpu), Vulkan0 (vulkan), "
                             "Vulkan1 (vulkan), NPU (npu)]"));
}

TEST_F(UnloadTest, UnlistableDevicesGiveNoGpusAndAWarning) {
  start();
  supervisor_.shared()->gpu_unavailable = true;  // with nothing cached, no worker is started to list them
  EXPECT_TRUE(manager_->compute_devices().gpu_devices.empty());
  manager_->log_compute_devices();
  EXPECT_TRUE(log_->contains(qlog::Level::Warn,
                             "zelcor-engine compute devices are unavailable: compute devices could not be listed "
                             "(see the log for why)"));
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
