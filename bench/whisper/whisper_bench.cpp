// Whisper runs on 10 s of audio, from legacy ".bin" files with random F16 weights at the tiny
// (4 + 4 layers, width 384) and base (6 + 6 layers, width 512) dimensions, greedy, one attempt
// per window (no temperature fallback), no timestamps.
//
// BM_WhisperRun times whole runs; random weights rarely reach end of text, so a decode usually
// runs its 256 steps. Its counters are the run's own phase times and the real-time factor.
//
// BM_WhisperDecodePerToken runs the same input twice per iteration, stopped by the abort callback
// after exactly kShortTokens and kLongTokens decoded tokens, and reports the slope of the decode
// time between the two ("ms_per_token", the median over the iterations), so that the encoder, the
// cross cache and the prompt pass are left out, beside the mean encoder time ("encode_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/session.h"
#include "engine_runs.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 10.0;
constexpr int kShortTokens = 50;
constexpr int kLongTokens = 150;

zelcor::whisper::fixture::WhisperFixtureSpec dimensions(const std::string& size) {
  zelcor::whisper::fixture::WhisperFixtureSpec s;
  const bool tiny = size == "tiny";
  s.enc_n_layers = s.dec_n_layers = tiny ? 4 : 6;
  s.d_model = tiny ? 384 : 512;
  s.n_heads = tiny ? 6 : 8;
  s.ffn_dim = 4 * s.d_model;
  s.matrix_type = GGML_TYPE_F16;
  s.conv_type = GGML_TYPE_F16;
  s.scale = 0.05f;
  return s;
}

zelcor_model* legacy_model(const std::string& size) {
  return zelcor::bench::cached_model("zelcor_whisper_bench_" + size + ".bin", [&](const std::string& path) {
    zelcor::whisper::fixture::make_legacy_whisper_fixture(dimensions(size)).write(path);
  });
}

struct GreedyParams {
  zelcor_whisper_run_ext ext;
  zelcor_run_params params;
  GreedyParams() {
    zelcor_whisper_run_ext_init(&ext);
    ext.temperature_inc = 0.0f;
    zelcor_run_params_init(&params);
    params.language = "en";
    params.timestamps = ZELCOR_TIMESTAMPS_NONE;
    params.ext = &ext.header;
  }
};

void BM_WhisperRun(benchmark::State& state, const std::string& size) {
  const zelcor::bench::BenchSession session(state, legacy_model(size), static_cast<int>(state.range(0)));
  if (session.get() == nullptr) return;
  const GreedyParams greedy;
  const auto totals =
      zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(kAudioSeconds), &greedy.params);
  if (totals) zelcor::bench::publish_run_counters(state, *totals, kAudioSeconds);
}

// Answers "abort" on its `limit`-th poll. A run polls once before its first window, once per
// window and once before every decoder step, so a limit of n + 2 stops the first window after n
// chosen tokens (the prompt pass's and n - 1 steps').
struct TokenLimit {
  int limit = 0;
  int polls = 0;
  static int poll(void* self) {
    auto* t = static_cast<TokenLimit*>(self);
    return ++t->polls >= t->limit ? 1 : 0;
  }
};

void BM_WhisperDecodePerToken(benchmark::State& state, const std::string& size) {
  const zelcor::bench::BenchSession session(state, legacy_model(size), static_cast<int>(state.range(0)));
  if (session.get() == nullptr) return;
  const GreedyParams greedy;
  const std::vector<float> audio = zelcor::bench::seeded_audio(kAudioSeconds);
  TokenLimit limit;
  session.get()->abort_callback = &TokenLimit::poll;
  session.get()->abort_user_data = &limit;
  std::vector<double> slopes;
  double encode_ms = 0.0;
  for (auto _ : state) {
    double decode_ms[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
      limit = {(i == 0 ? kShortTokens : kLongTokens) + 2, 0};
      if (zelcor_run(session.get(), audio.data(), static_cast<int>(audio.size()), &greedy.params) !=
          ZELCOR_ERR_ABORTED) {
        state.SkipWithError("the decode ended before the forced token count");
        return;
      }
      zelcor_timings timings;
      zelcor_timings_init(&timings);
      zelcor_get_timings(session.get(), &timings);
      decode_ms[i] = timings.decode_ms;
      encode_ms += timings.encode_ms;
    }
    slopes.push_back((decode_ms[1] - decode_ms[0]) / (kLongTokens - kShortTokens));
  }
  // The median iteration: on a shared machine a stall in one run moves a mean far more.
  std::sort(slopes.begin(), slopes.end());
  state.counters["ms_per_token"] = slopes[slopes.size() / 2];
  state.counters["encode_ms"] = encode_ms / (2.0 * static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_WhisperRun, tiny, std::string("tiny"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WhisperRun, base, std::string("base"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WhisperDecodePerToken, tiny, std::string("tiny"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WhisperDecodePerToken, base, std::string("base"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
