// The manager over the real engine supervisor and a real worker process (the worker test host,
// whose test architecture answers "heard N samples").

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine_supervisor/worker/tests/test_architecture.h"
#include "support/manager_fixture.h"
#include "testkit/gguf_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

namespace es = engine_supervisor;
using namespace std::chrono_literals;

class RealSupervisorTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    records_->put(worker_model("w"));
    zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(
        (models_dir() / "w.gguf").string());
    change_settings([](settings::AppSettings& s) {
      s.selected_model = "w";
      s.filler_word_removal_enabled = false;
    });
  }

  void start_real(const std::string& script, std::chrono::nanoseconds run_budget = 120s) {
    TranscriptionManagerOptions options;
    options.start_supervisor = [script, run_budget] {
      es::SupervisorConfig config;
      config.launch.program = WORKER_HOST;
      if (!script.empty()) config.launch.extra_environment.emplace_back(kWorkerScriptVariable, script);
      config.cpu_budget = es::ResponseBudget{0.0, run_budget, run_budget};
      return es::EngineSupervisor::start(std::move(config));
    };
    manager_ = TranscriptionManager::create(app_, records_, std::move(options));
  }

  std::string run_text(std::size_t samples) {
    auto outcome = manager_->run_transcription(std::vector<float>(samples, 0.05f));
    return outcome ? outcome.value() : "error: " + outcome.error().message;
  }

  fs::path gate() const { return root_ / "load-gate"; }
};

TEST_F(RealSupervisorTest, LoadsRunsAndUnloadsAWorkerModel) {
  start_real("");
  ASSERT_TRUE(manager_->load_model("w"));
  ASSERT_TRUE(manager_->current_model().has_value());
  EXPECT_EQ(manager_->current_model()->arch, kWorkerTestArch);
  EXPECT_TRUE(records_->get_model_info("w")->supports_streaming);
  EXPECT_EQ(run_text(16000), "heard 16000 samples");
  manager_->unload_model_timed();
  EXPECT_FALSE(manager_->current_model().has_value());
  EXPECT_EQ(model_event_types(), (std::vector<std::string>{"loading_started", "loading_completed", "unloaded"}));
  EXPECT_EQ(run_text(16000), "error: Model is not loaded for transcription.");
}

TEST_F(RealSupervisorTest, ARunDuringABackgroundLoadWaitsForTheModel) {
  start_real("load-gate=" + gate().string());
  manager_->load_model_in_background();  // the worker's load waits for the gate
  auto running = std::async(std::launch::async, [&] { return run_text(8000); });
  write_file(gate());
  EXPECT_EQ(running.get(), "heard 8000 samples");
  EXPECT_EQ(manager_->get_current_model(), "w");
}

TEST_F(RealSupervisorTest, AnUnloadOrALoadDuringARunLeavesAConsistentState) {
  // A run of this length never returns in the test worker; the short budget ends it.
  start_real("", 2s);
  ASSERT_TRUE(manager_->load_model("w"));

  auto hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  clear_events();
  manager_->unload_model_timed();
  EXPECT_EQ(hanging.get().rfind("error: ", 0), 0u);
  EXPECT_EQ(model_event_types(), std::vector<std::string>{"unloaded"});
  EXPECT_FALSE(manager_->current_model().has_value());
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);

  ASSERT_TRUE(manager_->load_model("w"));
  hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  ASSERT_TRUE(manager_->load_model("w"));
  EXPECT_EQ(hanging.get().rfind("error: ", 0), 0u);
  EXPECT_EQ(run_text(16000), "heard 16000 samples");
  EXPECT_EQ(manager_->get_current_model(), "w");
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
