// Encoder and full-decode times of Whisper runs on 10 s of audio, from legacy ".bin" files with
// random F16 weights at the tiny (4 + 4 layers, width 384) and base (6 + 6 layers, width 512)
// dimensions. One greedy attempt per window (no temperature fallback), no timestamps; random
// weights rarely reach end of text, so a decode usually runs its 256 steps. The counters are
// the run's own encode and decode times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "testkit/gguf_fixture.h"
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

struct OwnedModel {
  zelcor_model* model = nullptr;
  ~OwnedModel() {
    if (model != nullptr) zelcor_model_free(model);
  }
};

zelcor_model* model_for(const std::string& size) {
  static std::map<std::string, std::unique_ptr<OwnedModel>> models;
  auto& slot = models[size];
  if (slot) return slot->model;
  slot = std::make_unique<OwnedModel>();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zelcor_whisper_bench_" + size + "_" + std::to_string(getpid()) + ".bin"))
                               .string();
  zelcor::whisper::fixture::make_legacy_whisper_fixture(dimensions(size)).write(path);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &slot->model) != ZELCOR_OK) slot->model = nullptr;
  std::filesystem::remove(path);
  return slot->model;
}

void BM_WhisperRun(benchmark::State& state, const std::string& size) {
  const int threads = static_cast<int>(state.range(0));
  zelcor_model* model = model_for(size);
  if (model == nullptr) {
    state.SkipWithError("model load failed");
    return;
  }
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = threads;
  zelcor_session* session = nullptr;
  if (zelcor_session_init(model, &sp, &session) != ZELCOR_OK) {
    state.SkipWithError("session init failed");
    return;
  }
  const std::vector<float> audio =
      zelcor::testkit::seeded_values(7, static_cast<size_t>(kAudioSeconds * 16000), 0.3f);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.temperature_inc = 0.0f;
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = "en";
  params.ext = &ext.header;
  double encode_ms = 0.0, decode_ms = 0.0;
  for (auto _ : state) {
    if (zelcor_run(session, audio.data(), static_cast<int>(audio.size()), &params) != ZELCOR_OK) {
      state.SkipWithError("run failed");
      break;
    }
    zelcor_timings timings;
    zelcor_timings_init(&timings);
    zelcor_get_timings(session, &timings);
    encode_ms += timings.encode_ms;
    decode_ms += timings.decode_ms;
  }
  if (state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["encode_ms"] = encode_ms / n;
    state.counters["decode_ms"] = decode_ms / n;
  }
  zelcor_session_free(session);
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
