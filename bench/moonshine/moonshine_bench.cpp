// Real-time factor of Moonshine runs on 10 s of audio, from GGUF files with random weights at the
// tiny (6 + 6 layers, width 288) and base (8 + 8 layers, width 416) dimensions, F16 or Q8_0
// matrices. Random weights rarely reach end of text, so a decode usually runs to the position
// limit. The counters are the run's own encode and decode times and the real-time factor (run
// time over audio time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "moonshine_fixture.h"
#include "testkit/gguf_fixture.h"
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

struct OwnedModel {
  zelcor_model* model = nullptr;
  ~OwnedModel() {
    if (model != nullptr) zelcor_model_free(model);
  }
};

zelcor_model* model_for(const std::string& size, ggml_type type) {
  static std::map<std::string, std::unique_ptr<OwnedModel>> models;
  const std::string key = size + "_" + ggml_type_name(type);
  auto& slot = models[key];
  if (slot) return slot->model;
  slot = std::make_unique<OwnedModel>();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zelcor_moonshine_bench_" + key + "_" + std::to_string(getpid()) + ".gguf"))
                               .string();
  zelcor::moonshine::fixture::make_moonshine_fixture(dimensions(size, type)).write(path);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &slot->model) != ZELCOR_OK) slot->model = nullptr;
  std::filesystem::remove(path);
  return slot->model;
}

void BM_MoonshineRun(benchmark::State& state, const std::string& size, ggml_type type) {
  zelcor_model* model = model_for(size, type);
  if (model == nullptr) {
    state.SkipWithError("model load failed");
    return;
  }
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = static_cast<int>(state.range(0));
  zelcor_session* session = nullptr;
  if (zelcor_session_init(model, &sp, &session) != ZELCOR_OK) {
    state.SkipWithError("session init failed");
    return;
  }
  const std::vector<float> audio =
      zelcor::testkit::seeded_values(7, static_cast<size_t>(kAudioSeconds * 16000), 0.3f);
  double encode_ms = 0.0, decode_ms = 0.0, run_s = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const zelcor_status status = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr);
    run_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != ZELCOR_OK && status != ZELCOR_ERR_OUTPUT_TRUNCATED && status != ZELCOR_ERR_REPETITION) {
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
    state.counters["rtf"] = run_s / n / kAudioSeconds;
  }
  zelcor_session_free(session);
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
