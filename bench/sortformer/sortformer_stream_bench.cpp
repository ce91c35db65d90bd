// Streaming diarization of 10 minutes of audio per latency preset, at the dimensions of the
// released 4-speaker model (17 conformer layers of width 512, 18 transformer layers of width 192),
// random F16 weights, 4 threads. The counter "chunk_ms" is the streaming time divided by the number
// of chunks the preset cuts the features into; "rtf" is the whole run's time over the audio duration.
#include <benchmark/benchmark.h>

#include <vector>

#include "models/sortformer/sortformer_model.h"
#include "models/sortformer/stream/sortformer_chunk_window.h"
#include "models/sortformer/stream/sortformer_stream_config.h"
#include "engine_runs.h"
#include "sortformer_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace {

constexpr double kAudioSeconds = 600.0;

zelcor::sortformer::fixture::SortformerFixtureSpec full_size() {
  zelcor::sortformer::fixture::SortformerFixtureSpec s;
  s.enc_n_layers = 17;
  s.enc_d_model = 512;
  s.enc_n_heads = 8;
  s.enc_d_ff = 2048;
  s.conv_kernel = 9;
  s.subsampling_channels = 256;
  s.feat_in = s.num_mels = 128;
  s.tf_n_layers = 18;
  s.tf_d_model = 192;
  s.tf_n_heads = 8;
  s.tf_d_ff = 768;
  s.chunk_len = 188;
  s.matrix_type = s.conv_type = s.pointwise_type = GGML_TYPE_F16;
  s.scale = 0.05f;
  return s;
}

// Written to a temporary file and loaded once for the whole process, with one 4-thread session.
const zelcor::testkit::LoadedModel& loaded() {
  static const zelcor::testkit::LoadedModel model(
      zelcor::sortformer::fixture::make_sortformer_fixture(full_size()), 4);
  return model;
}

int32_t chunk_count(const zelcor_model* model, uint32_t preset, int32_t n_frames) {
  const auto& hp = static_cast<const zelcor::sortformer::SortformerModel*>(model)->net.hparams;
  const zelcor::sortformer::SortformerStreamConfig config =
      zelcor::sortformer::sortformer_stream_config(hp, preset);
  int32_t chunks = 0;
  for (int32_t start = 0; start < n_frames; ++chunks) {
    start =
        zelcor::sortformer::sortformer_chunk_window(config, hp.subsampling_factor, n_frames, start, chunks)
            .next;
  }
  return chunks;
}

void BM_SortformerStream(benchmark::State& state) {
  const int32_t preset = static_cast<int32_t>(state.range(0));
  const zelcor::testkit::LoadedModel& m = loaded();
  if (m.load_status != ZELCOR_OK) {
    state.SkipWithError("model load failed");
    return;
  }
  zelcor_model* model = m.model;
  zelcor_session* session = m.session;
  zelcor_sortformer_stream_ext ext;
  zelcor_sortformer_stream_ext_init(&ext);
  ext.preset = preset;
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.ext = &ext.header;
  const std::vector<float> audio = zelcor::bench::seeded_audio(kAudioSeconds);
  const int32_t chunks =
      chunk_count(model, static_cast<uint32_t>(preset), static_cast<int32_t>(audio.size() / 160));
  const auto totals = zelcor::bench::time_runs(state, session, audio, &params);
  if (totals && state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["chunks"] = chunks;
    state.counters["chunk_ms"] = totals->encode_ms / (n * chunks);
    state.counters["rtf"] = totals->seconds / (kAudioSeconds * n);
  }
}

// Presets 1 to 3: very high, high and low latency.
BENCHMARK(BM_SortformerStream)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
