// Feed-to-update latency of a Moonshine streaming stream over 60 s of audio, fed in pieces of 20 ms
// and 100 ms at 1 and 4 threads, on a GGUF file of 6 + 6 layers of width 320 with Q8_0 matrices and
// sliding windows of 16 frames back and up to 3 ahead (the default decode interval of 240 ms). The
// decoder is a token chain of 160 words, so every re-decode emits the transcript a real dictation
// would have, cut by the budget that grows with the audio (6.5 tokens a second plus 24).
// Counters: "feed_ms" (mean time of one feed call), "decode_feed_ms" (mean of the feeds that
// re-decoded), "max_feed_ms", "finalize_ms", "decodes" and "rtf" (stream time over audio time).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_runs.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "moonshine_streaming_fixture.h"
#include "stream_feeds.h"
#include "zelcor.h"

namespace {

constexpr double kStreamSeconds = 60.0;
constexpr int32_t kScriptWords = 160;

zelcor::moonshine_streaming::fixture::MoonshineStreamingFixtureSpec dimensions() {
  zelcor::moonshine_streaming::fixture::MoonshineStreamingFixtureSpec s;
  s.enc_n_layers = s.dec_n_layers = 6;
  s.enc_d_model = s.dec_d_model = 320;
  s.enc_n_heads = s.dec_n_heads = 8;
  s.enc_head_dim = s.dec_head_dim = 40;
  s.enc_ffn_dim = s.dec_ffn_dim = 1280;
  s.sliding_windows = {16, 4, 16, 1, 16, 1, 16, 1, 16, 1, 16, 4};
  s.vocab_size = 1024;
  s.max_position_embeddings = 4096;  // 81.92 s of 20 ms frames
  s.matrix_type = GGML_TYPE_Q8_0;
  s.scale = 0.05f;
  for (int32_t i = 0; i < kScriptWords; ++i)
    s.script.push_back(zelcor::moonshine_streaming::fixture::kFirstWordId + i);
  s.script.push_back(zelcor::moonshine_streaming::fixture::kEosId);
  return s;
}

void BM_MoonshineStreamingFeed(benchmark::State& state) {
  zelcor_model* model =
      zelcor::bench::cached_model("zelcor_moonshine_streaming_bench.gguf", [](const std::string& path) {
        zelcor::moonshine_streaming::fixture::make_moonshine_streaming_fixture(dimensions()).write(path);
      });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(1)));
  if (session.get() == nullptr) return;
  const auto& stream =
      static_cast<const zelcor::moonshine_streaming::MoonshineStreamingSession*>(session.get())->stream;
  const size_t piece = static_cast<size_t>(state.range(0)) * 16;
  const std::vector<float> audio = zelcor::bench::seeded_audio(kStreamSeconds);
  int32_t decoded_before = 0;
  zelcor::bench::FeedWatch watch;
  watch.before_feed = [&] { decoded_before = stream.frames_at_last_decode; };
  watch.ran_pass = [&] { return stream.frames_at_last_decode != decoded_before; };
  zelcor::bench::StreamFeedTotals totals;
  for (auto _ : state) {
    if (!zelcor::bench::time_stream(state, session.get(), audio, piece, watch, totals)) return;
    zelcor_stream_reset(session.get());
  }
  zelcor::bench::publish_stream_counters(state, totals, kStreamSeconds, "decode_feed_ms");
  state.counters["decodes"] =
      static_cast<double>(totals.pass_feeds) / static_cast<double>(state.iterations());
}

// Piece in milliseconds by threads.
BENCHMARK(BM_MoonshineStreamingFeed)
    ->ArgsProduct({{20, 100}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
