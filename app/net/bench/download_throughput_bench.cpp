// A 200 MB download from the loopback server through the HTTP client and through the curl
// command line, for comparing their throughput on the same server.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "audio/testing/run_program.h"
#include "core/runtime.h"
#include "net/http_client.h"
#include "net/testing/loopback_server.h"

namespace {

using quorvel::net::testing::LoopbackServer;
using quorvel::net::testing::RecordedRequest;
using quorvel::net::testing::ScriptedReply;

constexpr std::size_t kBytes = 200u * 1024 * 1024;

LoopbackServer& server() {
  static LoopbackServer* s = [] {
    auto* srv = new LoopbackServer();
    auto data = std::make_shared<const std::string>(kBytes, 'q');
    srv->route("GET", "/blob", [data](const RecordedRequest&) {
      ScriptedReply r;
      r.data = data;
      r.chunk_size = 1024 * 1024;
      return r;
    });
    return srv;
  }();
  return *s;
}

void BM_HttpClientDownload(benchmark::State& state) {
  quorvel::core::Runtime runtime(quorvel::core::Runtime::Options{1, 1});
  quorvel::net::HttpClientOptions options;
  options.user_agent = "quorvel-bench";
  quorvel::net::HttpClient client(options);
  const std::string url = server().url("/blob");
  for (auto _ : state) {
    auto received = std::make_shared<std::atomic<std::size_t>>(0);
    quorvel::net::TransferHandlers handlers;
    handlers.on_data = [received](std::string_view d) {
      received->fetch_add(d.size(), std::memory_order_relaxed);
      return true;
    };
    auto result = runtime.spawn(client.send_streaming(quorvel::net::HttpRequest::get(url), handlers)).wait();
    if (!result || received->load() != kBytes) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_HttpClientDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlCommandDownload(benchmark::State& state) {
  const std::string url = server().url("/blob");
  for (auto _ : state) {
    if (!quorvel::audio::testing::run_program({"curl", "-s", "-f", "-o", "/dev/null", url}, nullptr)) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CurlCommandDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
