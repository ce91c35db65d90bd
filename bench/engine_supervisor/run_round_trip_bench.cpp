// Round trip of a batch transcription of 30 s of audio through the supervisor and a worker
// process whose engine does no work (the test architecture), so the time measured is the
// supervisor's and the protocol's own: encoding, the pipe in both directions, decoding and the
// thread hand-offs. Beside it: the frame encoding alone, and the bare cost of moving the same
// bytes through a pipe into another process and back, which the round trip cannot beat.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "engine_supervisor/worker/tests/test_architecture.h"
#include "testkit/gguf_fixture.h"

namespace {

using namespace quorvel::engine_supervisor;

const std::vector<float> kThirtySeconds(30 * 16'000, 0.1f);

void BM_RunRoundTrip30s(benchmark::State& state) {
  const auto model = std::filesystem::temp_directory_path() / ("supervisor_bench_" + std::to_string(::getpid()) + ".gguf");
  zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(model.string());
  SupervisorConfig config;
  config.launch.program = WORKER_HOST;
  auto supervisor = EngineSupervisor::start(std::move(config));
  if (!supervisor.load(ModelSpec{model, {}, BackendPreference::Cpu}).recv_blocking().ok()) {
    throw std::runtime_error("the benchmark model did not load");
  }
  const std::vector<float> audio(static_cast<std::size_t>(state.range(0)) * 16'000, 0.1f);
  for (auto _ : state) {
    auto reply = supervisor.transcribe(audio, {}, supervisor.cancel_epoch()).recv_blocking();
    if (!reply.ok()) throw std::runtime_error(reply.error().text());
    benchmark::DoNotOptimize(reply.value().text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size() * sizeof(float)));
  supervisor.unload().recv_blocking();
  std::filesystem::remove(model);
}
BENCHMARK(BM_RunRoundTrip30s)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeRunFrame30s(benchmark::State& state) {
  const Request request{Request::Run{}};
  for (auto _ : state) {
    auto frame = encode_request_frame(request, kThirtySeconds);
    benchmark::DoNotOptimize(frame.value().data());
  }
}
BENCHMARK(BM_EncodeRunFrame30s)->Unit(benchmark::kMillisecond);

// A child reads a whole frame's bytes from a pipe and answers with one byte.
void BM_PipeTransfer30s(benchmark::State& state) {
  const std::size_t bytes = kThirtySeconds.size() * sizeof(float) + 263;
  int to_child[2], to_parent[2];
  if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    while (true) {
      const ssize_t n = ::read(to_child[0], buffer.data(), buffer.size());
      if (n <= 0) ::_exit(0);
      got += static_cast<std::size_t>(n);
      if (got >= bytes) {
        got = 0;
        if (::write(to_parent[1], "k", 1) != 1) ::_exit(1);
      }
    }
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  const std::vector<char> frame(bytes, 1);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < bytes;) {
      const ssize_t n = ::write(to_child[1], frame.data() + sent, bytes - sent);
      if (n <= 0) throw std::runtime_error("write failed");
      sent += static_cast<std::size_t>(n);
    }
    char answer;
    if (::read(to_parent[0], &answer, 1) != 1) throw std::runtime_error("no answer");
  }
  ::close(to_child[1]);
  ::close(to_parent[0]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_PipeTransfer30s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
