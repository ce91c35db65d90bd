// Real-time factor of Moonshine runs on 10 s of audio, from GGUF files with random weights at the
// tiny (6 + 6 layers, width 288) and base (8 + 8 layers, width 416) dimensions, F16 or Q8_0
// matrices. Random weights rarely reach end of text, so a decode usually runs to the position
// limit. The counters are the run's own encode and decode times and the real-time factor (run
// time over audio time).
#include <benchmark/benchmark.h>

#include <string>

#include "engine_runs.h"
#include "moonshine_fixture.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 10.0;

zelcor::moonshine::fixture::MoonshineFixtureSpec dimensions(const std::string& size, ggml_type type) {
  zelcor::moonshine::fixture::MoonshineFixtureSpec s;
  const bool tiny = size == "tiny";
  s.enc_n_layers = s.dec_n_layers = tiny ? 6 : 8;
  s.d_model = tiny ? 288 : 416;
  s.enc_n_heads = s.dec_n_heads = 8;
  s.enc_ffn_dim = s.dec_ffn_dim = 4 * s.d_model;
  s.vocab_size = 32768;
  s.max_position_embeddings = 194;
  s.stem_channel_1 = 2 * s.d_model;
  s.kernel_sizes = {127, 7, 3};
  s.strides = {64, 3, 2};
  s.matrix_type = type;
  s.conv_type = GGML_TYPE_F16;
  s.scale = 0.05f;
  return s;
}

void BM_MoonshineRun(benchmark::State& state, const std::string& size, ggml_type type) {
  const std::string key = size + "_" + ggml_type_name(type);
  zelcor_model* model = zelcor::bench::cached_model("zelcor_moonshine_bench_" + key + ".gguf", [&](const std::string& path) {
    zelcor::moonshine::fixture::make_moonshine_fixture(dimensions(size, type)).write(path);
  });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(0)));
  if (session.get() == nullptr) return;
  const auto totals = zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(kAudioSeconds), nullptr,
                                               {ZELCOR_ERR_OUTPUT_TRUNCATED, ZELCOR_ERR_REPETITION});
  if (totals) zelcor::bench::publish_run_counters(state, *totals, kAudioSeconds);
}

BENCHMARK_CAPTURE(BM_MoonshineRun, tiny_f16, std::string("tiny"), GGML_TYPE_F16)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MoonshineRun, tiny_q8_0, std::string("tiny"), GGML_TYPE_Q8_0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MoonshineRun, base_f16, std::string("base"), GGML_TYPE_F16)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
