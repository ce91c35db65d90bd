// Batch transcriptions under deadlines: the one retry in a fresh worker, hangs on the GPU and
// the CPU, and cancellation from another thread.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/supervisor/tests/supervisor_fixture.h"

namespace quorvel::engine_supervisor {
namespace {

using core::log::Level;
using ::testing::StartsWith;

const std::vector<float> kHanging(kHangingRunSamples, 0.1f);

void short_cpu_budget(SupervisorConfig& config) {
  config.cpu_budget = ResponseBudget{0.0, kHangDeadline, kHangDeadline};
}

TEST_F(SupervisorTest, ACrashedTranscriptionIsRetriedOnceInAFreshWorker) {
  auto& supervisor = start("crash-run-once=" + file("crashed"));
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value().text, "heard 1600 samples");
  EXPECT_EQ(count(Level::Warn, "Retrying the transcription in a fresh worker"), 1u);
  EXPECT_TRUE(logged(Level::Info, "Starting a fresh transcription worker for the loaded model"));
}

TEST_F(SupervisorTest, ACrashDuringTheRetryIsNotRetriedAgain) {
  auto& supervisor = start("crash-run,count-runs=" + file("runs"));
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error().text(), StartsWith("transcription worker crashed (signal: 6 (SIGABRT)"));
  EXPECT_EQ(count(Level::Warn, "Retrying the transcription in a fresh worker"), 1u);
  EXPECT_EQ(lines_in("runs"), 2u);
}

TEST_F(SupervisorTest, AHungGpuWorkerMarksTheGpuAndTheTranscriptionMovesToTheCpu) {
  auto& supervisor = start("gpu,hang-run-gpu", [](SupervisorConfig& config) {
    config.gpu_budget = ResponseBudget{0.0, kHangDeadline, kHangDeadline};
  });
  auto loaded = await(supervisor.load(model()));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  ASSERT_TRUE(loaded.value().on_gpu);
  auto reply = supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch());
  pass_the_hang_deadline();
  auto text = await(std::move(reply));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value().text, "heard 1600 samples");
  EXPECT_TRUE(capture_->contains(Level::Warn, "Transcription GPU marked unavailable: transcription worker did not "
                                              "respond within 400ms during transcription on GPU '" +
                                                  loaded.value().device + "' (" + loaded.value().backend + ")"));
  EXPECT_TRUE(logged(Level::Info, "Loading the transcription model on CPU: the GPU failed earlier"));
}

TEST_F(SupervisorTest, AHungCpuWorkerRepliesTheTimeOutAndTheNextRunStartsAFreshOne) {
  auto& supervisor = start("", short_cpu_budget);
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  auto reply = supervisor.transcribe(kHanging, {}, supervisor.cancel_epoch());
  pass_the_hang_deadline();
  auto hung = await(std::move(reply));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().text(), "transcription worker did not respond within 400ms");
  EXPECT_FALSE(logged(Level::Warn, "Retrying"));

  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_TRUE(logged(Level::Info, "Starting a fresh transcription worker for the loaded model"));
}

TEST_F(SupervisorTest, CancellingARunningTranscriptionKillsItsWorker) {
  auto& supervisor = start();
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  auto hung = supervisor.transcribe(kHanging, {}, supervisor.cancel_epoch());
  wait_for_the_reply_wait();
  supervisor.cancel_in_flight();
  auto reply = await(std::move(hung));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().is_cancelled());
  EXPECT_EQ(reply.error().text(), "transcription was cancelled");
  EXPECT_TRUE(logged(Level::Info, "Cancelling the transcription by stopping its worker (pid "));
  EXPECT_FALSE(logged(Level::Warn, "Retrying"));

  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_TRUE(logged(Level::Info, "Starting a fresh transcription worker for the loaded model"));
}

TEST_F(SupervisorTest, ATranscriptionAskedForBeforeACancellationNeverReachesTheWorker) {
  auto& supervisor = start("count-runs=" + file("runs"));
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  const auto epoch = supervisor.cancel_epoch();
  supervisor.cancel_in_flight();
  EXPECT_FALSE(logged(Level::Info, "Cancelling"));
  auto reply = await(supervisor.transcribe(kSamples, {}, epoch));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().is_cancelled());
  EXPECT_EQ(lines_in("runs"), 0u);
}

}  // namespace
}  // namespace quorvel::engine_supervisor
