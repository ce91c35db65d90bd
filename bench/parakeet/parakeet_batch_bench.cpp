// Real-time factor of whole-utterance recognition at the dimensions of the 0.6B TDT model
// (24 layers of width 1024, 8 heads, feed-forward 4096, 128 mels, 1025 outputs), random F16 or
// Q8_0 weights, over 10, 30 and 60 s of audio at 1, 2, 4 and 8 threads. Counters: "rtf" (the run's
// time over the audio's), and the front end's, encoder's and decoder's milliseconds. With random
// weights the decoder's cost follows what it happens to emit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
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

// Each type's model is written to a temporary file and loaded once for the process.
const zelcor::testkit::LoadedModel& loaded(ggml_type type) {
  static std::map<ggml_type, std::unique_ptr<zelcor::testkit::LoadedModel>> models;
  auto& m = models[type];
  if (m == nullptr)
    m = std::make_unique<zelcor::testkit::LoadedModel>(zelcor::parakeet::fixture::make_parakeet_fixture(full_size(type)));
  return *m;
}

void run(benchmark::State& state, ggml_type type) {
  const double audio_seconds = static_cast<double>(state.range(0));
  const zelcor::testkit::LoadedModel& m = loaded(type);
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
  const std::vector<float> audio =
      zelcor::testkit::seeded_values(7, static_cast<size_t>(audio_seconds * 16000), 0.3f);
  double seconds = 0.0, mel_ms = 0.0, encode_ms = 0.0, decode_ms = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr) != ZELCOR_OK) {
      state.SkipWithError("run failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zelcor_timings timings;
    zelcor_timings_init(&timings);
    zelcor_get_timings(session, &timings);
    mel_ms += timings.mel_ms;
    encode_ms += timings.encode_ms;
    decode_ms += timings.decode_ms;
  }
  zelcor_session_free(session);
  if (state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["rtf"] = seconds / (audio_seconds * n);
    state.counters["mel_ms"] = mel_ms / n;
    state.counters["encode_ms"] = encode_ms / n;
    state.counters["decode_ms"] = decode_ms / n;
  }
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
