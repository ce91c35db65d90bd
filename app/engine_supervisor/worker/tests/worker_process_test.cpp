// Drives the worker process over its real standard streams with framed requests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "engine_supervisor/worker/tests/test_architecture.h"
#include "testkit/gguf_fixture.h"

extern char** environ;

namespace quorvel::engine_supervisor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WorkerProcess {
 public:
  WorkerProcess(std::vector<std::string> arguments, std::map<std::string, std::string> environment) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    arguments.insert(arguments.begin(), WORKER_HOST);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "KESTRIN_", 8) != 0) env_strings.emplace_back(*e);
    }
    for (const auto& [k, v] : environment) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, WORKER_HOST, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    reader_ = std::make_unique<FdReader>(stdout_);
  }
  ~WorkerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    ::close(stderr_);
  }

  void send_bytes(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(stdin_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void send(const Request& request, std::span<const float> samples = {}) {
    auto frame = encode_request_frame(request, samples);
    ASSERT_TRUE(frame.ok());
    send_bytes(frame.value());
  }
  Response reply() {
    auto frame = read_response_frame(*reader_);
    if (auto* r = std::get_if<ResponseFrame>(&frame)) return r->response;
    ADD_FAILURE() << "no reply frame";
    return Response{Response::Error{"<no reply>"}};
  }
  Response call(const Request& request, std::span<const float> samples = {}) {
    send(request, samples);
    return reply();
  }
  void close_stdout() {
    ::close(stdout_);
    stdout_ = -1;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Waits for the exit; returns the status and everything left on stdout and stderr.
  int wait(std::string& rest_of_stdout, std::string& all_stderr) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    rest_of_stdout = stdout_ >= 0 ? drain(stdout_) : "";
    all_stderr = drain(stderr_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::unique_ptr<FdReader> reader_;
};

std::string error_of(const Response& response) {
  const auto* e = std::get_if<Response::Error>(&response.value);
  return e ? e->message : "<not an error>";
}

class WorkerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::filesystem::temp_directory_path() /
             ("worker_test_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".gguf");
    zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(model_.string());
  }
  void TearDown() override { std::filesystem::remove(model_); }

  Request load(std::filesystem::path path) {
    return Request{Request::Load{std::move(path), BackendPreference::Cpu, DeviceSelector{DeviceSelector::Auto{}}}};
  }

  std::filesystem::path model_;
  const std::vector<float> samples_ = std::vector<float>(1600, 0.25f);
};

TEST_F(WorkerProcessTest, ServesModelsRunsAndStreamsUntilStdinCloses) {
  WorkerProcess worker({}, {});
  const auto hello = worker.call(Request{Request::Hello{true}});
  const auto* devices = std::get_if<Response::Hello>(&hello.value);
  ASSERT_NE(devices, nullptr) << error_of(hello);
  ASSERT_TRUE(devices->devices.has_value());
  ASSERT_FALSE(devices->devices->empty());
  EXPECT_EQ((*devices->devices)[0].index, 0u);
  EXPECT_THAT((*devices->devices)[0].key, HasSubstr("\"cpu\""));

  EXPECT_EQ(error_of(worker.call(Request{Request::Run{}}, samples_)), "no model loaded");
  EXPECT_EQ(error_of(worker.call(Request{Request::Feed{}}, samples_)), "no active stream");
  EXPECT_EQ(error_of(worker.call(Request{Request::Finalize{}})), "no active stream");
  EXPECT_EQ(error_of(worker.call(Request{Request::StreamReset{}})), "no active stream");

  const auto loaded = worker.call(load(model_));
  const auto* info = std::get_if<LoadedInfo>(&loaded.value);
  ASSERT_NE(info, nullptr) << error_of(loaded);
  EXPECT_EQ(info->arch, kWorkerTestArch);
  EXPECT_EQ(info->variant, "tiny");
  EXPECT_FALSE(info->on_gpu);
  EXPECT_TRUE(info->capabilities.supports_streaming);
  EXPECT_TRUE(info->supports_initial_prompt);

  const auto run = worker.call(Request{Request::Run{}}, samples_);
  const auto* transcript = std::get_if<Transcript>(&run.value);
  ASSERT_NE(transcript, nullptr) << error_of(run);
  EXPECT_EQ(transcript->text, "heard 1600 samples");
  EXPECT_EQ(transcript->language, "en");

  ASSERT_TRUE(std::holds_alternative<Response::Ok>(worker.call(Request{Request::StreamBegin{}}).value));
  for (const auto& refused : {Request{Request::Hello{}}, load(model_), Request{Request::Run{}},
                              Request{Request::StreamBegin{}}}) {
    EXPECT_EQ(error_of(worker.call(refused, samples_)), "a stream is active; finalize or reset it first");
  }
  EXPECT_EQ(error_of(worker.call(Request{Request::Feed{}})),
            "invalid argument: stream feed: invalid argument (status 1)");
  const auto fed = worker.call(Request{Request::Feed{}}, samples_);
  const auto* update = std::get_if<Response::Fed>(&fed.value);
  ASSERT_NE(update, nullptr) << error_of(fed);
  ASSERT_TRUE(update->text.has_value());
  EXPECT_EQ(update->text->full, "a");

  const auto finalized = worker.call(Request{Request::Finalize{true}});
  const auto* final = std::get_if<Response::Finalized>(&finalized.value);
  ASSERT_NE(final, nullptr) << error_of(finalized);
  EXPECT_TRUE(final->update.is_final);
  EXPECT_EQ(final->text.full, "a.");
  EXPECT_EQ(final->language, "de");

  // Back in idle mode: a second stream, ended by a reset, then a plain run.
  ASSERT_TRUE(std::holds_alternative<Response::Ok>(worker.call(Request{Request::StreamBegin{}}).value));
  ASSERT_TRUE(std::holds_alternative<Response::Ok>(worker.call(Request{Request::StreamReset{}}).value));
  EXPECT_TRUE(std::holds_alternative<Transcript>(worker.call(Request{Request::Run{}}, samples_).value));

  EXPECT_EQ(error_of(worker.call(load("/no/such/model.gguf"))),
            "Failed to load model: model file not found: load /no/such/model.gguf: file not found (status 3)");
  EXPECT_EQ(error_of(worker.call(Request{Request::Run{}}, samples_)), "no model loaded");
  EXPECT_EQ(error_of(worker.call(load(std::string("/mod\0el", 7)))),
            "Failed to load model: string contains an interior NUL byte: nul byte found in provided data at "
            "position: 4");
  EXPECT_EQ(error_of(worker.call(Request{Request::Load{model_, BackendPreference::Auto,
                                                       DeviceSelector{DeviceSelector::Index{7}}}})),
            "No compute device with index 7 (see --list-devices)");

  worker.close_stdin();
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 0);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr("raw line from the engine on stdout\n"));
}

TEST_F(WorkerProcessTest, AStoredKeyThatMatchesNoGpuFallsBackToAutomaticChoice) {
  WorkerProcess worker({}, {});
  const auto loaded = worker.call(
      Request{Request::Load{model_, BackendPreference::Auto, DeviceSelector{DeviceSelector::Key{"[\"cpu\",\"name\",\"CPU\"]"}}}});
  EXPECT_TRUE(std::holds_alternative<LoadedInfo>(loaded.value)) << error_of(loaded);
  worker.close_stdin();
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 0);
  EXPECT_THAT(err, HasSubstr("\x01WARN\tquorvel_lib::engine_supervisor::worker\tStored Zelcor GPU device "
                             "'[\"cpu\",\"name\",\"CPU\"]' is no longer available; using automatic device selection\n"));
}

TEST_F(WorkerProcessTest, BrokenFramesEndTheWorkerWithARecord) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string record;
  };
  const std::string json = R"({"Hello":{"list_devices":false}})";
  std::vector<std::uint8_t> truncated{static_cast<std::uint8_t>(json.size()), 0, 0, 0};
  truncated.insert(truncated.end(), json.begin(), json.begin() + 5);
  std::vector<std::uint8_t> malformed{3, 0, 0, 0, '{', '{', '{', 0, 0, 0, 0};
  for (const auto& c : std::vector<Case>{{truncated, "Protocol read failed: "},
                                         {{0xff, 0xff, 0xff, 0xff}, "Protocol read failed: frame section too large: "},
                                         {malformed, "Protocol read failed: "}}) {
    WorkerProcess worker({}, {});
    worker.send_bytes(c.bytes);
    worker.close_stdin();
    std::string out, err;
    EXPECT_EQ(worker.wait(out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("\x01" "ERROR\tquorvel_lib::engine_supervisor::worker\t" + c.record));
  }
}

TEST_F(WorkerProcessTest, LogLevelOffWritesNoRecordsAtAll) {
  WorkerProcess worker({}, {{"KESTRIN_TRANSCRIBE_WORKER_LOG", "off"}});
  worker.send_bytes({9, 0, 0});
  worker.close_stdin();
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 1);
  EXPECT_EQ(err, "");
}

TEST_F(WorkerProcessTest, CpuOnlyRestrictsTheBackendsToTheCpu) {
  WorkerProcess worker({"--transcribe-worker", "--cpu-only"}, {{"KESTRIN_TRANSCRIBE_WORKER_LOG", "DEBUG"}});
  EXPECT_TRUE(std::holds_alternative<Response::Hello>(worker.call(Request{Request::Hello{}}).value));
  worker.close_stdin();
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 0);
  EXPECT_THAT(err, HasSubstr("\x01" "DEBUG\tquorvel_lib::engine_supervisor::worker\tZelcor allowed backends: 0x1\n"));
}

TEST_F(WorkerProcessTest, ClosingStdinDuringARunEndsTheWorkerAtOnceWithoutAReply) {
  WorkerProcess worker({}, {});
  ASSERT_TRUE(std::holds_alternative<LoadedInfo>(worker.call(load(model_)).value));
  worker.send(Request{Request::Run{}}, std::vector<float>(kHangingRunSamples, 0.0f));
  worker.close_stdin();
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 0);
  EXPECT_EQ(out, "");
}

TEST_F(WorkerProcessTest, AReplyThatCannotBeWrittenEndsTheWorker) {
  WorkerProcess worker({}, {});
  ASSERT_TRUE(std::holds_alternative<LoadedInfo>(worker.call(load(model_)).value));
  worker.close_stdout();
  worker.send(Request{Request::Hello{}});
  std::string out, err;
  EXPECT_EQ(worker.wait(out, err), 1);
  EXPECT_THAT(err, HasSubstr("\x01" "ERROR\tquorvel_lib::engine_supervisor::worker\tProtocol write failed: "));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
