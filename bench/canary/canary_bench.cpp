// Real-time factor of Canary runs on 10 s of audio, from GGUF files with random weights: a
// 12-layer encoder of width 512 and a 4-layer decoder of width 512 (the fixture's 40-piece
// vocabulary), F16 or Q8_0 matrices, "canary2" prompts with and without a transcript prefix.
// Random weights rarely reach end of text, so a decode usually runs to its budget. The counters
// are the run's own times and the real-time factor (run time over audio time).
#include <benchmark/benchmark.h>

#include <string>

#include "canary_fixture.h"
#include "engine_runs.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 10.0;

zelcor::canary::fixture::CanaryFixtureSpec dimensions(ggml_type type) {
  zelcor::canary::fixture::CanaryFixtureSpec s;
  s.enc_n_layers = 12;
  s.enc_d_model = 512;
  s.enc_n_heads = 8;
  s.enc_d_ff = 2048;
  s.conv_kernel = 9;
  s.subsampling_channels = 256;
  s.dec_n_layers = 4;
  s.dec_d_model = 512;
  s.dec_n_heads = 8;
  s.dec_d_ff = 2048;
  s.max_position = 1024;
  s.matrix_type = type;
  s.scale = 0.05f;
  return s;
}

void BM_CanaryRun(benchmark::State& state, ggml_type type, const char* prefix) {
  const std::string key = ggml_type_name(type);
  zelcor_model* model =
      zelcor::bench::cached_model("zelcor_canary_bench_" + key + ".gguf", [&](const std::string& path) {
        zelcor::canary::fixture::make_canary_fixture(dimensions(type)).write(path);
      });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(0)));
  if (session.get() == nullptr) return;
  zelcor_run_params params{};
  params.struct_size = sizeof(params);
  params.language = "en";
  params.prefix = prefix;
  const auto totals =
      zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(kAudioSeconds), &params,
                               {ZELCOR_ERR_OUTPUT_TRUNCATED, ZELCOR_ERR_REPETITION});
  if (totals) zelcor::bench::publish_run_counters(state, *totals, kAudioSeconds);
}

BENCHMARK_CAPTURE(BM_CanaryRun, f16, GGML_TYPE_F16, nullptr)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CanaryRun, q8_0, GGML_TYPE_Q8_0, nullptr)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CanaryRun, f16_prefix, GGML_TYPE_F16, "hi hi")
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
