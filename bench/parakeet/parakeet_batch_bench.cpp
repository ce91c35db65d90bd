// Real-time factor of whole-utterance recognition at the dimensions of the 0.6B TDT model
// (24 layers of width 1024, 8 heads, feed-forward 4096, 128 mels, 1025 outputs), random F16 or
// Q8_0 weights, over 10, 30 and 60 s of audio at 1, 2, 4 and 8 threads. Counters: "rtf" (the run's
// time over the audio's), and the front end's, encoder's and decoder's milliseconds. With random
// weights the decoder's cost follows what it happens to emit.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_runs.h"
#include "parakeet_fixture.h"
#include "zelcor.h"

namespace {

zelcor::parakeet::fixture::ParakeetFixtureSpec full_size(ggml_type type) {
  zelcor::parakeet::fixture::ParakeetFixtureSpec s;
  s.n_layers = 24;
  s.d_model = 1024;
  s.n_heads = 8;
  s.d_ff = 4096;
  s.conv_kernel = 9;
  s.subsampling_channels = 256;
  s.num_mels = 128;
  s.vocab = 1024;
  s.pred_hidden = 640;
  s.joint_hidden = 640;
  s.quant = type;
  s.pointwise_type = GGML_TYPE_F16;
  s.scale = 0.03f;
  return s;
}

void run(benchmark::State& state, ggml_type type) {
  const double audio_seconds = static_cast<double>(state.range(0));
  zelcor_model* model = zelcor::bench::cached_model(std::string("zelcor_parakeet_bench_") + ggml_type_name(type) + ".gguf",
                                                    [&](const std::string& path) {
                                                      zelcor::parakeet::fixture::make_parakeet_fixture(full_size(type))
                                                          .write(path);
                                                    });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(1)));
  if (session.get() == nullptr) return;
  const auto totals = zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(audio_seconds));
  if (totals) zelcor::bench::publish_run_counters(state, *totals, audio_seconds);
}

void BM_ParakeetF16(benchmark::State& state) { run(state, GGML_TYPE_F16); }
void BM_ParakeetQ8_0(benchmark::State& state) { run(state, GGML_TYPE_Q8_0); }

// Seconds of audio by threads.
BENCHMARK(BM_ParakeetF16)
    ->ArgsProduct({{10, 30, 60}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_ParakeetQ8_0)
    ->ArgsProduct({{10, 30, 60}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
