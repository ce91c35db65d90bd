// The worker handle against real children: the worker test host, as a worker or as a scripted
// broken peer.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "engine_supervisor/process/executable_identity.h"
#include "engine_supervisor/process/worker_process.h"
#include "engine_supervisor/process/worker_pumps.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"
#include "engine_supervisor/worker/tests/scripted_peer.h"
#include "engine_supervisor/worker/tests/worker_script.h"

namespace quorvel::engine_supervisor {
namespace {

using namespace std::chrono_literals;
using core::log::Level;
using ::testing::HasSubstr;
using ::testing::Not;

// Long enough never to pass on a loaded machine while a child that does answer is on its way.
constexpr auto kGenerous = 120s;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child is gone: no zombie is left behind.
bool reaped(std::uint32_t pid) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == -1 && errno == ECHILD;
}

std::vector<std::uint8_t> frame_of(const Request& request, std::span<const float> samples = {}) {
  auto frame = encode_request_frame(request, samples);
  EXPECT_TRUE(frame.ok());
  return frame.ok() ? std::move(frame).value() : std::vector<std::uint8_t>{};
}

class WorkerHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::set_max_verbosity(Level::Trace);
    baseline_pumps_ = running_worker_pumps();
  }
  void TearDown() override { EXPECT_TRUE(wait_for_worker_pumps(baseline_pumps_, kGenerous)); }

  std::unique_ptr<SupervisorShared> shared_for(std::string script, WorkerTimeouts timeouts = {},
                                               WorkerLaunch launch = {}) {
    SupervisorConfig config;
    if (launch.program.empty()) launch.program = WORKER_HOST;
    if (!script.empty()) launch.extra_environment.emplace_back(kWorkerScriptVariable, std::move(script));
    config.launch = std::move(launch);
    config.worker = timeouts;
    return std::make_unique<SupervisorShared>(std::move(config));
  }

  bool logged(Level level, std::string_view fragment) const {
    for (const auto& message : capture_->messages(level)) {
      if (message.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
  std::size_t baseline_pumps_ = 0;
};

TEST_F(WorkerHandleTest, StartsGreetsAndStopsWithoutSignalOrZombie) {
  auto shared = shared_for("");
  auto worker = spawn_worker_process(*shared, false, false);
  ASSERT_TRUE(worker.ok()) << worker.error().text();
  const auto pid = worker.value().pid();
  EXPECT_TRUE(capture_->contains(Level::Debug, "Started transcription worker (pid " + std::to_string(pid) + ")"));
  worker.value().shutdown();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(capture_->messages(Level::Warn).empty());
  EXPECT_FALSE(shared->compute_devices.lock()->has_value());
}

TEST_F(WorkerHandleTest, ACpuOnlyChildGetsItsFlagAndAScrubbedEnvironment) {
  ::setenv("GROQ_API_KEY", "gsk-test-secret", 1);
  ::setenv("ZELCOR_NO_FLASH", "1", 1);
  ::setenv("ZELCOR_TEST_TEARDOWN_THROW", "1", 1);
  auto shared = shared_for("");
  auto worker = spawn_worker_process(*shared, true, false);
  ::unsetenv("GROQ_API_KEY");
  ::unsetenv("ZELCOR_NO_FLASH");
  ::unsetenv("ZELCOR_TEST_TEARDOWN_THROW");
  ASSERT_TRUE(worker.ok()) << worker.error().text();
  const auto pid = std::to_string(worker.value().pid());
  EXPECT_TRUE(capture_->contains(Level::Debug, "Started CPU-only transcription worker (pid " + pid + ")"));
  const std::string proc = "/proc/" + pid;
  EXPECT_THAT(read_file(proc + "/cmdline"), HasSubstr(std::string("--transcribe-worker\0--cpu-only", 31)));
  const std::string environment = read_file(proc + "/environ");
  EXPECT_THAT(environment, Not(HasSubstr("GROQ_API_KEY")));
  EXPECT_THAT(environment, HasSubstr("ZELCOR_NO_FLASH=1"));
  EXPECT_THAT(environment, Not(HasSubstr("ZELCOR_TEST_")));
  EXPECT_THAT(environment, HasSubstr("KESTRIN_TRANSCRIBE_WORKER_LOG=TRACE"));
  worker.value().shutdown();
}

struct DeathCase {
  std::string peer;
  WorkerTimeouts timeouts;
  std::string crashed;                 // the Crashed detail
  std::string protocol_error;          // the reader's error record, if any
  bool native_part = false;            // the death record quotes native output
};

TEST_F(WorkerHandleTest, ADeadWorkerIsReportedAsACrashWithItsStatusAndLastNativeLine) {
  WorkerTimeouts dying;  // the child ends by itself: every wait returns as soon as it has
  dying.death_grace = kGenerous;
  dying.death_exit_wait = kGenerous;
  WorkerTimeouts lingering;  // the child keeps running: the waits run out
  lingering.death_grace = 100ms;
  lingering.death_exit_wait = 100ms;
  const std::vector<DeathCase> cases = {
      {"segv", dying, "signal: 11 (SIGSEGV): " + std::string(kPeerCrashLine), "", true},
      {"marker-exit", dying, "exit status: 3", "", false},
      {"close-stdout", lingering, "unresponsive after closing its output; killed", "", false},
      {"bad-pcm", lingering, "unresponsive after closing its output; killed",
       "Transcription worker protocol error: PCM section is not a whole number of f32s", false},
      {"huge-section", lingering, "unresponsive after closing its output; killed",
       "Transcription worker protocol error: frame section too large: 1073741825", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    capture_->clear();
    auto shared = shared_for("peer=" + c.peer, c.timeouts);
    auto worker = spawn_worker_process(*shared, false, false);
    ASSERT_TRUE(worker.ok()) << worker.error().text();
    ASSERT_TRUE(worker.value().send_frame(frame_of(Request{Request::Run{}}, std::vector<float>(16, 0.0f))));
    auto reply = recv_worker_response(worker.value(), RequestKind::Run, kGenerous);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, WorkerError::Kind::Crashed);
    EXPECT_EQ(reply.error().detail, c.crashed);
    const std::string pid = std::to_string(worker.value().pid());
    const std::string status = c.crashed.substr(0, c.crashed.find(": native"));
    if (c.native_part) {
      EXPECT_TRUE(capture_->contains(Level::Error, "Transcription worker (pid " + pid + ") died: " + status +
                                                       ". Native output before exit:\n" +
                                                       std::string(kPeerCrashLine)));
    } else {
      EXPECT_TRUE(capture_->contains(Level::Error, "Transcription worker (pid " + pid + ") died: " + status));
    }
    if (!c.protocol_error.empty()) {
      EXPECT_TRUE(capture_->contains(Level::Error, c.protocol_error));
    }
    worker.value().shutdown();
    EXPECT_TRUE(reaped(worker.value().pid()));
  }
}

TEST_F(WorkerHandleTest, AWorkerThatDoesNotAnswerIsKilledAtTheDeadline) {
  auto shared = shared_for("peer=silent");
  auto worker = spawn_worker_process(*shared, false, false);
  ASSERT_TRUE(worker.ok()) << worker.error().text();
  ASSERT_TRUE(worker.value().send_frame(frame_of(Request{Request::Finalize{}})));
  auto reply = recv_worker_response(worker.value(), RequestKind::Finalize, 300ms);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "transcription worker did not respond within 300ms");
  const std::string pid = std::to_string(worker.value().pid());
  EXPECT_TRUE(logged(Level::Error, "Transcription worker (pid " + pid +
                                       ") did not answer stream finalize within 300ms; killed it"));
  // Killed at once: the replies channel closes without any shutdown grace.
  auto after = recv_worker_response(worker.value(), RequestKind::Finalize, kGenerous);
  ASSERT_FALSE(after.ok());
  EXPECT_THAT(after.error().detail, HasSubstr("signal: 9 (SIGKILL)"));
  worker.value().shutdown();
  EXPECT_TRUE(reaped(worker.value().pid()));
}

TEST_F(WorkerHandleTest, AChildThatIgnoresTheEndOfItsInputIsKilledAfterTheGrace) {
  WorkerTimeouts timeouts;
  timeouts.shutdown_grace = 200ms;
  auto shared = shared_for("peer=ignore-eof", timeouts);
  auto worker = spawn_worker_process(*shared, false, false);
  ASSERT_TRUE(worker.ok()) << worker.error().text();
  const auto pid = worker.value().pid();
  worker.value().shutdown();
  EXPECT_TRUE(capture_->contains(Level::Warn, "Transcription worker (pid " + std::to_string(pid) +
                                                  ") did not exit within 200ms; killing it"));
  EXPECT_TRUE(reaped(pid));
}

TEST_F(WorkerHandleTest, AWriterBlockedOnAFullPipeEndsWithoutEndingTheApplication) {
  auto shared = shared_for("peer=no-read");
  auto worker = spawn_worker_process(*shared, false, false);
  ASSERT_TRUE(worker.ok()) << worker.error().text();
  // Far more than a pipe holds: the writer blocks until the child dies, then gets EPIPE.
  ASSERT_TRUE(worker.value().send_frame(frame_of(Request{Request::Run{}}, std::vector<float>(1 << 20, 0.0f))));
  worker.value().kill();
  auto reply = recv_worker_response(worker.value(), RequestKind::Run, kGenerous);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().detail, "signal: 9 (SIGKILL)");
  ASSERT_TRUE(wait_for_worker_pumps(baseline_pumps_, kGenerous));
  EXPECT_FALSE(worker.value().send_frame(frame_of(Request{Request::Run{}})));
  worker.value().shutdown();
}

TEST_F(WorkerHandleTest, AHelloRefusedByTheWorkerIsAFailureAtHello) {
  auto shared = shared_for("peer=hello-error");
  auto worker = spawn_worker_process(*shared, false, true);
  ASSERT_FALSE(worker.ok());
  EXPECT_EQ(worker.error().kind, WorkerError::Kind::Failed);
  EXPECT_TRUE(worker.error().at_hello);
  EXPECT_EQ(worker.error().text(), kPeerInitError);
}

TEST_F(WorkerHandleTest, HelloDeviceListsRefreshTheCacheAndLogOnlyRealChanges) {
  auto shared = shared_for("");
  auto spawn_and_stop = [&](bool list_devices) {
    auto worker = spawn_worker_process(*shared, false, list_devices);
    ASSERT_TRUE(worker.ok()) << worker.error().text();
    worker.value().shutdown();
  };
  const std::string changed = "zelcor-engine compute devices changed: [";
  spawn_and_stop(true);
  const auto first = *shared->compute_devices.lock();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->empty());
  spawn_and_stop(true);
  spawn_and_stop(false);
  EXPECT_FALSE(logged(Level::Info, changed));
  EXPECT_EQ(*shared->compute_devices.lock(), first);

  (**shared->compute_devices.lock())[0].index = 7;
  spawn_and_stop(true);
  const auto& device = (*first)[0];
  EXPECT_TRUE(logged(Level::Info, changed + device.name + " (" + device.kind + ")"));
  EXPECT_EQ(*shared->compute_devices.lock(), first);
}

TEST_F(WorkerHandleTest, AReplacedExecutableIsRefusedAndAnUncheckedOneIsNot) {
  const auto folder = std::filesystem::temp_directory_path() / ("worker_identity_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto program = folder / "worker";
  std::filesystem::copy_file(WORKER_HOST, program, std::filesystem::copy_options::overwrite_existing);
  const auto identity = identify_file(program);
  ASSERT_TRUE(identity.ok()) << identity.error();

  WorkerLaunch checked;
  checked.program = program;
  checked.program_identity = identity.value();
  auto shared = shared_for("", {}, checked);
  {
    auto worker = spawn_worker_process(*shared, true, false);
    ASSERT_TRUE(worker.ok()) << worker.error().text();
    worker.value().shutdown();
  }

  std::filesystem::copy_file(WORKER_HOST, folder / "update", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(folder / "update", program);
  capture_->clear();
  auto refused = spawn_worker_process(*shared, true, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, WorkerError::Kind::Spawn);
  EXPECT_EQ(refused.error().text(),
            "failed to start transcription worker: Kestrin was updated or moved while it was running; restart Kestrin");
  EXPECT_FALSE(logged(Level::Debug, "Started"));

  WorkerLaunch unchecked;
  unchecked.program = program;
  auto free_shared = shared_for("", {}, unchecked);
  auto started = spawn_worker_process(*free_shared, true, false);
  ASSERT_TRUE(started.ok()) << started.error().text();
  started.value().shutdown();
  std::filesystem::remove_all(folder);
}

TEST_F(WorkerHandleTest, TheFirstGpuMarkWarnsOnce) {
  auto shared = shared_for("");
  mark_gpu_unavailable(*shared, "first reason");
  mark_gpu_unavailable(*shared, "second reason");
  EXPECT_TRUE(shared->gpu_unavailable.load());
  EXPECT_THAT(capture_->messages(Level::Warn),
              ::testing::ElementsAre("Transcription GPU marked unavailable: first reason"));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
