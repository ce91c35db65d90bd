#pragma once

// A supervisor over the worker test host, with a model file of the test architecture and the
// log records it writes.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log_capture.h"
#include "engine_supervisor/process/worker_pumps.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "engine_supervisor/worker/tests/test_architecture.h"
#include "testkit/gguf_fixture.h"

namespace quorvel::engine_supervisor {

// A tenth of a second of audio for a transcription request.
inline const std::vector<float> kSamples(1600, 0.1f);

// Long enough never to pass on a loaded machine while a child that does answer is on its way.
inline constexpr std::chrono::seconds kGenerous{120};
// The reply deadline of hang tests; it passes only when the test advances the clock past it.
inline constexpr std::chrono::milliseconds kHangDeadline{400};

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::set_max_verbosity(core::log::Level::Trace);
    baseline_pumps_ = running_worker_pumps();
    folder_ = std::filesystem::temp_directory_path() /
              ("supervisor_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    model_path_ = folder_ / "model.gguf";
    zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(model_path_.string());
  }
  void TearDown() override {
    supervisor_.reset();
    EXPECT_TRUE(wait_for_worker_pumps(baseline_pumps_, kGenerous)) << "worker threads left running";
    std::filesystem::remove_all(folder_);
  }

  // A supervisor whose reply deadlines run on clock_, so none passes unless the test says so.
  EngineSupervisor& start(std::string script = "", const std::function<void(SupervisorConfig&)>& adjust = {}) {
    SupervisorConfig config;
    config.clock = clock_;
    config.launch.program = WORKER_HOST;
    if (!script.empty()) config.launch.extra_environment.emplace_back(kWorkerScriptVariable, std::move(script));
    if (adjust) adjust(config);
    supervisor_.emplace(EngineSupervisor::start(std::move(config)));
    return *supervisor_;
  }

  ModelSpec model(BackendPreference backend = BackendPreference::Auto,
                  DeviceSelector device = DeviceSelector{DeviceSelector::Auto{}}) const {
    return ModelSpec{model_path_, std::move(device), backend};
  }

  // Waits until the supervisor waits for the reply to the request in flight: the first deadline
  // timed once a request was sent to a worker that is already loaded.
  void wait_for_the_reply_wait() const {
    clock_->wait_for_waiters(1);
    ASSERT_TRUE(supervisor_->shared()->in_flight.lock()->has_value());
  }
  // Lets the reply deadline of the request in flight pass, once the supervisor waits for it.
  void pass_the_hang_deadline() {
    clock_->wait_for_deadline(clock_->now() + kHangDeadline);
    ASSERT_TRUE(supervisor_->shared()->in_flight.lock()->has_value());
    clock_->advance(kHangDeadline);
  }

  std::string file(const char* name) const { return (folder_ / name).string(); }
  // Lines in a file the test host writes, 0 when it does not exist.
  std::size_t lines_in(const char* name) const {
    std::ifstream in(folder_ / name);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  template <typename T>
  static T await(core::OneshotReceiver<T> reply) {
    auto got = reply.recv_timeout(*core::Clock::system(), kGenerous);
    if (got.status != core::RecvStatus::Received) throw std::runtime_error("no reply from the supervisor");
    return std::move(*got.value);
  }

  std::size_t count(core::log::Level level, std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& message : capture_->messages(level)) n += message.find(fragment) != std::string::npos;
    return n;
  }
  bool logged(core::log::Level level, std::string_view fragment) const { return count(level, fragment) > 0; }

  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::optional<EngineSupervisor> supervisor_;
  std::filesystem::path folder_;
  std::filesystem::path model_path_;
  std::size_t baseline_pumps_ = 0;
};

}  // namespace quorvel::engine_supervisor
