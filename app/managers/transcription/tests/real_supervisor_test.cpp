// The manager over the real engine supervisor and a real worker process (the worker test host,
// whose test architecture answers "heard N samples").

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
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

  // The supervisor's reply deadlines run on deadlines_: a run times out only when a test
  // advances it by kRunBudget.
  void start_real(const std::string& script) {
    TranscriptionManagerOptions options;
    options.start_supervisor = [script, deadlines = deadlines_] {
      es::SupervisorConfig config;
      config.clock = deadlines;
      config.launch.program = WORKER_HOST;
      if (!script.empty()) config.launch.extra_environment.emplace_back(kWorkerScriptVariable, script);
      config.cpu_budget = es::ResponseBudget{0.0, kRunBudget, kRunBudget};
      return es::EngineSupervisor::start(std::move(config));
    };
    manager_ = TranscriptionManager::create(app_, records_, std::move(options));
  }

  // Waits until the supervisor waits for the reply to a run sent to the loaded worker.
  void wait_for_the_run() const { deadlines_->wait_for_waiters(1); }

  std::string run_text(std::size_t samples) {
    auto outcome = manager_->run_transcription(std::vector<float>(samples, 0.05f));
    return outcome ? outcome.value() : "error: " + outcome.error().message;
  }

  fs::path gate() const { return root_ / "load-gate"; }

  static constexpr std::chrono::seconds kRunBudget{2};
  std::shared_ptr<core::ManualClock> deadlines_ = std::make_shared<core::ManualClock>();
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
  // A run of this length never returns in the test worker; its deadline ends it.
  start_real("");
  ASSERT_TRUE(manager_->load_model("w"));

  auto hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  wait_for_the_run();
  clear_events();
  auto unloaded = manager_->unload_model();
  EXPECT_EQ(model_event_types(), std::vector<std::string>{"unloaded"});
  EXPECT_FALSE(manager_->current_model().has_value());
  deadlines_->advance(kRunBudget);
  EXPECT_EQ(hanging.get(), "error: transcription worker did not respond within 2s");
  unloaded.recv_blocking();
  EXPECT_FALSE(manager_->current_model().has_value());
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);

  ASSERT_TRUE(manager_->load_model("w"));
  hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  wait_for_the_run();
  // The load waits behind the run, which ends at its deadline.
  auto deadline = std::async(std::launch::async, [&] { deadlines_->advance(kRunBudget); });
  ASSERT_TRUE(manager_->load_model("w"));
  EXPECT_EQ(hanging.get(), "error: transcription worker did not respond within 2s");
  EXPECT_EQ(run_text(16000), "heard 16000 samples");
  EXPECT_EQ(manager_->get_current_model(), "w");
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
