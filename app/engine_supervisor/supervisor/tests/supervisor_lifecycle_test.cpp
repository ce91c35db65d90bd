// Loading and unloading, the fallback to a CPU-only worker, the device list and the end of the
// supervisor, against the worker test host.

#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/supervisor/tests/supervisor_fixture.h"
#include "engine_supervisor/worker/tests/scripted_peer.h"

namespace quorvel::engine_supervisor {
namespace {

using core::log::Level;
using ::testing::HasSubstr;
using ::testing::StartsWith;


TEST_F(SupervisorTest, LoadRunAndUnloadPublishTheModelAndStopTheWorker) {
  auto& supervisor = start();
  auto loaded = await(supervisor.load(model()));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded.value().arch, kWorkerTestArch);
  EXPECT_FALSE(loaded.value().on_gpu);
  EXPECT_EQ(supervisor.loaded_model(), loaded.value());
  EXPECT_TRUE(logged(Level::Debug, "spawned and loaded the model in"));

  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value().text, "heard 1600 samples");

  await(supervisor.unload());
  EXPECT_FALSE(supervisor.loaded_model().has_value());
  EXPECT_TRUE(logged(Level::Debug, "stopped in"));
  auto after = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "no transcription model is loaded");
  EXPECT_EQ(count(Level::Debug, "Started"), 1u);
}

TEST_F(SupervisorTest, ACpuModelStartsACpuOnlyWorkerAndItsCrashNeverMarksTheGpu) {
  auto& supervisor = start("crash-run");
  ASSERT_TRUE(await(supervisor.load(model(BackendPreference::Cpu))).ok());
  EXPECT_TRUE(logged(Level::Debug, "Started CPU-only transcription worker"));
  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error().text(), StartsWith("transcription worker crashed (signal: 6 (SIGABRT)"));
  EXPECT_FALSE(supervisor.shared()->gpu_unavailable.load());
}

TEST_F(SupervisorTest, AGpuWorkerThatCrashesWhileLoadingIsReplacedByACpuOnlyOne) {
  auto& supervisor = start("gpu,crash-load-gpu");
  auto loaded = await(supervisor.load(model()));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_FALSE(loaded.value().on_gpu);
  EXPECT_TRUE(supervisor.shared()->gpu_unavailable.load());
  const auto marks = capture_->messages(Level::Warn);
  ASSERT_GE(marks.size(), 2u);
  EXPECT_THAT(marks[0], StartsWith("Transcription GPU marked unavailable: a worker for '" + model_path_.string() +
                                   "' with GPU backends transcription worker crashed (signal: 6 (SIGABRT)"));
  EXPECT_EQ(marks[1], "Retrying in a CPU-only worker");
  EXPECT_TRUE(logged(Level::Debug, "Started CPU-only transcription worker"));

  capture_->clear();
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  EXPECT_TRUE(capture_->contains(Level::Info, "Loading the transcription model on CPU: the GPU failed earlier"));
  EXPECT_EQ(count(Level::Debug, "Started transcription worker"), 0u);

  supervisor.clear_gpu_unavailable("the Zelcor accelerator setting changed");
  supervisor.clear_gpu_unavailable("the Zelcor GPU device setting changed");
  EXPECT_THAT(capture_->messages(Level::Info),
              ::testing::Contains("Transcription GPU no longer marked unavailable: the Zelcor accelerator setting changed"));
  EXPECT_EQ(count(Level::Info, "no longer marked unavailable"), 1u);
}

TEST_F(SupervisorTest, AWorkerWhoseBackendsFailAtHelloIsTreatedAsAGpuFailure) {
  auto& supervisor = start("peer=hello-error");
  auto loaded = await(supervisor.load(model()));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_TRUE(supervisor.shared()->gpu_unavailable.load());
  EXPECT_TRUE(logged(Level::Warn, std::string("with GPU backends ") + std::string(kPeerInitError)));
}

TEST_F(SupervisorTest, AModelBoundToADeviceIndexIsNeverMovedToTheCpu) {
  auto& supervisor = start("gpu,crash-load-gpu");
  auto loaded = await(supervisor.load(model(BackendPreference::Auto, DeviceSelector{DeviceSelector::Index{0}})));
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().text(), StartsWith("transcription worker crashed"));
  EXPECT_FALSE(supervisor.shared()->gpu_unavailable.load());
  EXPECT_FALSE(logged(Level::Warn, "Retrying"));
}

TEST_F(SupervisorTest, AFailedLoadRepliesTheWorkersMessageAndLeavesNoModel) {
  auto& supervisor = start();
  auto loaded = await(supervisor.load(ModelSpec{folder_ / "missing.gguf", {}, BackendPreference::Auto}));
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().text(), HasSubstr("not found"));
  auto text = await(supervisor.transcribe(kSamples, {}, supervisor.cancel_epoch()));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "no transcription model is loaded");
}

TEST_F(SupervisorTest, AnUnloadSentDuringALoadKeepsTheModelUnpublished) {
  auto& supervisor = start("load-gate=" + file("gate"));
  auto load = supervisor.load(model());
  auto unload = supervisor.unload();
  std::ofstream(file("gate")) << "open\n";
  auto loaded = await(std::move(load));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_FALSE(supervisor.loaded_model().has_value());
  await(std::move(unload));
  EXPECT_FALSE(supervisor.loaded_model().has_value());
  EXPECT_TRUE(logged(Level::Debug, "stopped in"));

  await(supervisor.unload());  // nothing loaded: still acknowledged
  EXPECT_EQ(supervisor.shared()->unload_requests.load(), 2u);
}

TEST_F(SupervisorTest, TheDeviceListIsCachedAndNotListedWhileTheGpuIsMarked) {
  auto& supervisor = start();
  auto& shared = *supervisor.shared();
  shared.gpu_unavailable = true;
  EXPECT_FALSE(list_compute_devices(shared).has_value());
  EXPECT_EQ(count(Level::Debug, "Started"), 0u);

  shared.gpu_unavailable = false;
  const auto listed = list_compute_devices(shared);
  ASSERT_TRUE(listed.has_value());
  EXPECT_FALSE(listed->empty());
  EXPECT_EQ(count(Level::Debug, "Started"), 1u);

  shared.gpu_unavailable = true;
  EXPECT_EQ(list_compute_devices(shared), listed);
  EXPECT_EQ(count(Level::Debug, "Started"), 1u);
}

TEST_F(SupervisorTest, AListingWorkerThatCannotSetUpItsBackendsMarksTheGpu) {
  auto& supervisor = start("peer=hello-error");
  EXPECT_FALSE(list_compute_devices(*supervisor.shared()).has_value());
  EXPECT_TRUE(capture_->contains(Level::Error, "Could not start a transcription worker to list compute devices: " +
                                                   std::string(kPeerInitError)));
  EXPECT_TRUE(supervisor.shared()->gpu_unavailable.load());
}

TEST_F(SupervisorTest, ReleasingTheHandleStopsTheWorkerAndEndsTheThread) {
  std::weak_ptr<SupervisorShared> shared;
  {
    auto& supervisor = start();
    shared = supervisor.shared();
    ASSERT_TRUE(await(supervisor.load(model())).ok());
    supervisor_.reset();
  }
  // The thread releases its reference to the shared state as it ends.
  for (int i = 0; i < 12'000 && !shared.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(shared.expired());
  EXPECT_TRUE(logged(Level::Debug, "stopped in"));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
