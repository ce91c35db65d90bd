// Feed-to-update latency of a Moonshine streaming stream over 60 s of audio, fed in pieces of 20 ms
// and 100 ms at 1 and 4 threads, on a GGUF file of 6 + 6 layers of width 320 with Q8_0 matrices and
// sliding windows of 16 frames back and up to 3 ahead (the default decode interval of 240 ms). The
// decoder is a token chain of 160 words, so every re-decode emits the transcript a real dictation
// would have, cut by the budget that grows with the audio (6.5 tokens a second plus 24).
// Counters: "feed_ms" (mean time of one feed call), "decode_feed_ms" (mean of the feeds that
// re-decoded), "max_feed_ms", "finalize_ms", "decodes" and "rtf" (stream time over audio time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine_runs.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "moonshine_streaming_fixture.h"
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

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
  double feed_ms = 0.0, decode_feed_ms = 0.0, max_feed_ms = 0.0, finalize_ms = 0.0, stream_ms = 0.0;
  int64_t feeds = 0, decodes = 0;
  for (auto _ : state) {
    if (zelcor_stream_begin(session.get(), nullptr, nullptr) != ZELCOR_OK) {
      state.SkipWithError("begin failed");
      return;
    }
    const auto stream_start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < audio.size(); at += piece) {
      const int n = static_cast<int>(std::min(piece, audio.size() - at));
      const int32_t decoded_before = stream.frames_at_last_decode;
      const auto start = std::chrono::steady_clock::now();
      if (zelcor_stream_feed(session.get(), audio.data() + at, n, nullptr) != ZELCOR_OK) {
        state.SkipWithError("feed failed");
        return;
      }
      const double ms = ms_since(start);
      feed_ms += ms;
      max_feed_ms = std::max(max_feed_ms, ms);
      ++feeds;
      if (stream.frames_at_last_decode != decoded_before) {
        decode_feed_ms += ms;
        ++decodes;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    if (zelcor_stream_finalize(session.get(), nullptr) != ZELCOR_OK) {
      state.SkipWithError("finalize failed");
      return;
    }
    finalize_ms += ms_since(start);
    stream_ms += ms_since(stream_start);
    zelcor_stream_reset(session.get());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["feed_ms"] = feed_ms / static_cast<double>(std::max<int64_t>(feeds, 1));
  state.counters["decode_feed_ms"] = decode_feed_ms / static_cast<double>(std::max<int64_t>(decodes, 1));
  state.counters["max_feed_ms"] = max_feed_ms;
  state.counters["finalize_ms"] = finalize_ms / iterations;
  state.counters["decodes"] = static_cast<double>(decodes) / iterations;
  state.counters["rtf"] = stream_ms / 1000.0 / (kStreamSeconds * iterations);
}

// Piece in milliseconds by threads.
BENCHMARK(BM_MoonshineStreamingFeed)
    ->ArgsProduct({{20, 100}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
