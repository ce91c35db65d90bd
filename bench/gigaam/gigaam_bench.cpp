// Real-time factor of GigaAM runs on 10 s of audio at the dimensions of the released models
// (16 conformer layers of width 768, 16 heads, feed-forward 3072, 64 mel bands), random F16 weights.
// The counter "rtf" is the run time divided by the audio duration; the phase counters are the
// run's own mel, encode and decode times. CPU time is the whole process's, so threads that
// spin-wait beside the run show up in it.
#include <benchmark/benchmark.h>

#include <string>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "engine_runs.h"
#include "gigaam_fixture.h"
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

void BM_GigaamRun(benchmark::State& state, const std::string& head) {
  const int threads = static_cast<int>(state.range(0));
  zelcor_model* model = zelcor::bench::cached_model("zelcor_gigaam_bench_" + head + ".gguf", [&](const std::string& path) {
    zelcor::gigaam::fixture::make_gigaam_fixture(full_size(head)).write(path);
  });
  if (model != nullptr) {
    // A single run computes with the thread count its backends last received.
    ggml_backend_sched_t sched = ggml_backend_sched_new(
        model->backends.data(), nullptr, static_cast<int>(model->backends.size()), 64, false, true);
    zelcor::set_backend_n_threads(sched, threads);
    ggml_backend_sched_free(sched);
  }
  const zelcor::bench::BenchSession session(state, model, threads);
  if (session.get() == nullptr) return;
  const auto totals = zelcor::bench::time_runs(state, session.get(), zelcor::bench::seeded_audio(kAudioSeconds));
  if (totals) zelcor::bench::publish_run_counters(state, *totals, kAudioSeconds);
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
