// Encoder and full-decode times of Whisper runs on 10 s of audio, from legacy ".bin" files with
// random F16 weights at the tiny (4 + 4 layers, width 384) and base (6 + 6 layers, width 512)
// dimensions. One greedy attempt per window (no temperature fallback), no timestamps; random
// weights rarely reach end of text, so a decode usually runs its 256 steps. The counters are
// the run's own phase times and the real-time factor.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_runs.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 10.0;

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

void BM_WhisperRun(benchmark::State& state, const std::string& size) {
  zelcor_model* model = zelcor::bench::cached_model("zelcor_whisper_bench_" + size + ".bin", [&](const std::string& path) {
    zelcor::whisper::fixture::make_legacy_whisper_fixture(dimensions(size)).write(path);
  });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(0)));
  if (session.get() == nullptr) return;
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.temperature_inc = 0.0f;
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = "en";
  params.ext = &ext.header;
  const auto totals = zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(kAudioSeconds), &params);
  if (totals) zelcor::bench::publish_run_counters(state, *totals, kAudioSeconds);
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

}  // namespace
