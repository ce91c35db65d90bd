// Cache-aware streaming at the size of the 114M FastConformer streaming transducer (17 layers of
// width 512, 8 heads, feed-forward 2048, 80 mels, attention context (70, 13), causal convolution,
// random Q8_0 weights): ten minutes of audio fed in pieces of 100 ms and 1 s at 1, 2 and 4 threads.
// Counters: "chunk_ms" (compute time per chunk: front end, encoder and decoder), "chunks", "rtf",
// "buffer_samples" (the largest sample buffer after a feed) and "peak_rss_mib" (the process's peak
// resident memory once the stream ended).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace {

constexpr int kStreamSeconds = 600;

zelcor::parakeet::fixture::ParakeetFixtureSpec streaming_size() {
  zelcor::parakeet::fixture::ParakeetFixtureSpec s;
  s.head = "rnnt";
  s.style = "chunked_limited";
  s.causal_conv = true;
  s.normalize = "none";
  s.n_layers = 17;
  s.d_model = 512;
  s.n_heads = 8;
  s.d_ff = 2048;
  s.conv_kernel = 9;
  s.subsampling_channels = 256;
  s.num_mels = 80;
  s.vocab = 1024;
  s.pred_hidden = 640;
  s.joint_hidden = 640;
  s.quant = GGML_TYPE_Q8_0;
  s.scale = 0.03f;
  s.omit = {"stt.parakeet.encoder.att_context_left", "stt.parakeet.encoder.att_context_right",
            "stt.parakeet.encoder.att_context_size_choices"};
  return s;
}

const zelcor::testkit::LoadedModel& loaded() {
  static std::unique_ptr<zelcor::testkit::LoadedModel> model;
  if (model == nullptr) {
    zelcor::testkit::GgufFixture f = zelcor::parakeet::fixture::make_parakeet_fixture(streaming_size());
    f.set_i32("stt.parakeet.encoder.att_context_left", 70);
    f.set_i32("stt.parakeet.encoder.att_context_right", 13);
    f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {70, 13, 70, 6, 70, 0});
    model = std::make_unique<zelcor::testkit::LoadedModel>(f);
  }
  return *model;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ParakeetCacheAwareStream(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0)) * 16;
  const zelcor::testkit::LoadedModel& m = loaded();
  if (m.load_status != ZELCOR_OK) {
    state.SkipWithError("model load failed");
    return;
  }
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = static_cast<int32_t>(state.range(1));
  zelcor_session* session = nullptr;
  if (zelcor_session_init(m.model, &sp, &session) != ZELCOR_OK) {
    state.SkipWithError("session failed");
    return;
  }
  const std::vector<float> audio = zelcor::testkit::seeded_values(7, piece, 0.3f);
  const auto& stream = static_cast<const zelcor::parakeet::ParakeetSession*>(session)->stream;
  double seconds = 0.0;
  int64_t chunks = 0;
  size_t buffer = 0;
  for (auto _ : state) {
    if (zelcor_stream_begin(session, nullptr, nullptr) != ZELCOR_OK) {
      state.SkipWithError("begin failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t fed = 0; fed < size_t{kStreamSeconds} * 16000; fed += piece) {
      if (zelcor_stream_feed(session, audio.data(), static_cast<int>(piece), nullptr) != ZELCOR_OK) {
        state.SkipWithError("feed failed");
        break;
      }
      buffer = std::max(buffer, stream.samples.size());
    }
    zelcor_stream_finalize(session, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    chunks += stream.chunks;
    zelcor_stream_reset(session);
  }
  zelcor_session_free(session);
  if (state.iterations() > 0 && chunks > 0) {
    state.counters["chunk_ms"] = 1000.0 * seconds / static_cast<double>(chunks);
    state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
    state.counters["rtf"] = seconds / (kStreamSeconds * static_cast<double>(state.iterations()));
    state.counters["buffer_samples"] = static_cast<double>(buffer);
    state.counters["peak_rss_mib"] = peak_rss_mib();
  }
}

// Piece in milliseconds by threads.
BENCHMARK(BM_ParakeetCacheAwareStream)
    ->ArgsProduct({{100, 1000}, {1, 2, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
