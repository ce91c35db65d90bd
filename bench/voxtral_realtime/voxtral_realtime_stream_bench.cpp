// Feed-to-text latency and per-pass cost of a Voxtral realtime stream over 30 s of audio, fed in
// pieces of 100 ms and 480 ms at 1 and 4 threads with the default decode interval (one pass a
// second), on a GGUF file of 4 encoder layers of width 256 and 4 decoder layers of width 512 with
// Q8_0 matrices, an encoder window of 750 frames and a decoder window of 2048 positions. The
// decoder is a token chain of 160 words, so that no early end token shortens the decoding.
// Counters: "feed_ms" (mean time of one feed call), "text_feed_ms" (mean of the feeds that ran a
// pass and so rewrote the text), "max_feed_ms", "finalize_ms", "passes", the mean per pass of
// "mel_ms", "stem_ms", "encoder_ms" and "decoder_ms", and "rtf" (stream time over audio time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_runs.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "stream_feeds.h"
#include "voxtral_realtime_fixture.h"
#include "zelcor.h"

namespace {

constexpr double kStreamSeconds = 30.0;
constexpr int32_t kScriptWords = 160;
constexpr int32_t kFirstScriptId = 20;

zelcor::voxtral_realtime::fixture::VoxtralRealtimeFixtureSpec dimensions() {
  zelcor::voxtral_realtime::fixture::VoxtralRealtimeFixtureSpec s;
  s.enc_layers = 4;
  s.d_model = 256;
  s.enc_heads = s.enc_kv_heads = 4;
  s.enc_head_dim = 64;
  s.ffn_dim = 1024;
  s.mel_bins = 128;
  s.enc_window = 750;
  s.dec_layers = 4;
  s.hidden = 512;
  s.intermediate = 1024;
  s.heads = 8;
  s.kv_heads = 4;
  s.head_dim = 64;
  s.dec_window = 2048;
  s.ada_hidden = 32;
  s.enc_matrix_type = s.dec_matrix_type = GGML_TYPE_Q8_0;
  s.script.push_back(zelcor::voxtral_realtime::fixture::make_voxtral_realtime_fixture().pad);
  for (int32_t i = 0; i < kScriptWords; ++i) s.script.push_back(kFirstScriptId + i);
  return s;
}

void BM_VoxtralRealtimeStreamFeed(benchmark::State& state) {
  zelcor_model* model =
      zelcor::bench::cached_model("zelcor_voxtral_realtime_bench.gguf", [](const std::string& path) {
        zelcor::voxtral_realtime::fixture::make_voxtral_realtime_fixture(dimensions()).file.write(path);
      });
  const zelcor::bench::BenchSession session(state, model, static_cast<int>(state.range(1)));
  if (session.get() == nullptr) return;
  const auto& stream =
      static_cast<const zelcor::voxtral_realtime::VoxtralRealtimeSession*>(session.get())->stream;
  const size_t piece = static_cast<size_t>(state.range(0)) * 16;
  const std::vector<float> audio = zelcor::bench::seeded_audio(kStreamSeconds);
  zelcor::bench::FeedWatch watch;
  watch.ran_pass = [&stream] { return stream.pcm_at_last_pass == static_cast<int64_t>(stream.pcm.size()); };
  zelcor::bench::StreamFeedTotals totals;
  double mel_ms = 0.0, stem_ms = 0.0, encoder_ms = 0.0, decoder_ms = 0.0;
  int64_t finalize_passes = 0;
  for (auto _ : state) {
    if (!zelcor::bench::time_stream(state, session.get(), audio, piece, watch, totals)) return;
    ++finalize_passes;
    mel_ms += stream.timers.mel_us / 1000.0;
    stem_ms += stream.timers.stem_us / 1000.0;
    encoder_ms += stream.timers.encoder_us / 1000.0;
    decoder_ms += stream.timers.decoder_us / 1000.0;
    zelcor_stream_reset(session.get());
  }
  const int64_t passes = totals.pass_feeds + finalize_passes;
  const double all_passes = static_cast<double>(std::max<int64_t>(passes, 1));
  zelcor::bench::publish_stream_counters(state, totals, kStreamSeconds, "text_feed_ms");
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  state.counters["mel_ms"] = mel_ms / all_passes;
  state.counters["stem_ms"] = stem_ms / all_passes;
  state.counters["encoder_ms"] = encoder_ms / all_passes;
  state.counters["decoder_ms"] = decoder_ms / all_passes;
}

// Piece in milliseconds by threads.
BENCHMARK(BM_VoxtralRealtimeStreamFeed)
    ->ArgsProduct({{100, 480}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
