// Real-time factor of GigaAM runs on 10 s of audio at the dimensions of the released models
// (16 conformer layers of width 768, 16 heads, feed-forward 3072, 64 mel bands), random F16 weights.
// The counter "rtf" is the run time divided by the audio duration; the phase counters are the
// run's own mel, encode and decode times. CPU time is the whole process's, so threads that
// spin-wait beside the run show up in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "gigaam_fixture.h"
#include "testkit/gguf_fixture.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 10.0;

zelcor::gigaam::fixture::GigaamFixtureSpec full_size(const std::string& head) {
  zelcor::gigaam::fixture::GigaamFixtureSpec s;
  s.head_kind = head;
  s.n_layers = 16;
  s.d_model = s.head_feat_in = 768;
  s.n_heads = 16;
  s.d_ff = 3072;
  s.conv_kernel = 31;
  s.subs_kernel_size = 5;
  s.feat_in = s.num_mels = 64;
  s.n_fft = 400;
  s.win_length = 400;
  s.hop_length = 160;
  s.num_classes = s.pred_vocab = head == "ctc" ? 34 : 1025;
  s.pred_hidden = 320;
  s.joint_hidden = 320;
  s.matrix_type = GGML_TYPE_F16;
  s.conv_type = GGML_TYPE_F16;
  s.scale = 0.05f;
  return s;
}

struct LoadedModel {
  zelcor_model* model = nullptr;
  ~LoadedModel() {
    if (model != nullptr) zelcor_model_free(model);
  }
};

// One model per head kind, written once and loaded for the whole process.
zelcor_model* model_for(const std::string& head) {
  static std::map<std::string, std::unique_ptr<LoadedModel>> models;
  auto& slot = models[head];
  if (slot) return slot->model;
  slot = std::make_unique<LoadedModel>();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zelcor_gigaam_bench_" + head + "_" + std::to_string(getpid()) + ".gguf"))
                               .string();
  zelcor::gigaam::fixture::make_gigaam_fixture(full_size(head)).write(path);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &slot->model) != ZELCOR_OK) slot->model = nullptr;
  std::filesystem::remove(path);
  return slot->model;
}

void BM_GigaamRun(benchmark::State& state, const std::string& head) {
  const int threads = static_cast<int>(state.range(0));
  zelcor_model* model = model_for(head);
  if (model == nullptr) {
    state.SkipWithError("model load failed");
    return;
  }
  // A single run computes with the thread count its backends last received.
  ggml_backend_sched_t sched = ggml_backend_sched_new(
      model->backends.data(), nullptr, static_cast<int>(model->backends.size()), 64, false, true);
  zelcor::set_backend_n_threads(sched, threads);
  ggml_backend_sched_free(sched);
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
  double seconds = 0.0;
  double mel_ms = 0.0;
  double encode_ms = 0.0;
  double decode_ms = 0.0;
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
  if (state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["rtf"] = seconds / (kAudioSeconds * n);
    state.counters["mel_ms"] = mel_ms / n;
    state.counters["encode_ms"] = encode_ms / n;
    state.counters["decode_ms"] = decode_ms / n;
  }
  zelcor_session_free(session);
}

BENCHMARK_CAPTURE(BM_GigaamRun, ctc, std::string("ctc"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GigaamRun, rnnt, std::string("rnnt"))
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
