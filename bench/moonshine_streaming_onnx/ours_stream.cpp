#include "ours_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/model/model.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "peer_figures.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;
using moonshine_streaming::MoonshineStreamingModel;
using moonshine_streaming::MoonshineStreamingSession;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The keys of every layer (frame-major, heads x head_dim values a frame) as [layers, heads, frames,
// head_dim].
std::vector<float> head_major(const std::vector<std::vector<float>>& keys, size_t heads, size_t head_dim) {
  std::vector<float> out;
  for (const std::vector<float>& layer : keys) {
    const size_t frames = layer.size() / (heads * head_dim);
    for (size_t h = 0; h < heads; ++h)
      for (size_t f = 0; f < frames; ++f) {
        const float* from = layer.data() + (f * heads + h) * head_dim;
        out.insert(out.end(), from, from + head_dim);
      }
  }
  return out;
}

}  // namespace

OursStream::OursStream(const std::string& path, int threads) : EngineSession(path, threads) {}

const moonshine_streaming::MoonshineStreamingHParams& OursStream::hparams() const {
  return static_cast<const MoonshineStreamingModel*>(model())->hp;
}

StreamRun OursStream::run(const std::vector<float>& audio, size_t chunk, bool keep_keys) {
  StreamRun r;
  auto* s = static_cast<MoonshineStreamingSession*>(session());
  if (zelcor_stream_begin(s, nullptr, nullptr) != ZELCOR_OK) {
    std::fprintf(stderr, "our stream did not begin\n");
    return r;
  }
  const double cpu_start = thread_cpu_ms();
  Clock::time_point end_of_speech;
  for (size_t at = 0; at < audio.size(); at += chunk) {
    const int n = static_cast<int>(std::min(chunk, audio.size() - at));
    const int32_t decoded_before = s->stream.frames_at_last_decode;
    const auto start = Clock::now();
    if (at + chunk >= audio.size()) end_of_speech = start;
    if (zelcor_stream_feed(s, audio.data() + at, n, nullptr) != ZELCOR_OK) {
      std::fprintf(stderr, "our stream's feed failed\n");
      return r;
    }
    r.chunk_ms.push_back(ms_since(start));
    if (s->stream.frames_at_last_decode != decoded_before) ++r.decodes;
  }
  const int32_t decoded_before = s->stream.frames_at_last_decode;
  if (zelcor_stream_finalize(s, nullptr) != ZELCOR_OK) {
    std::fprintf(stderr, "our stream's finalize failed\n");
    return r;
  }
  r.final_ms = ms_since(end_of_speech);
  r.cpu_ms = thread_cpu_ms() - cpu_start;
  if (s->stream.frames_at_last_decode != decoded_before) ++r.decodes;
  for (const TokenResult& t : s->tokens) r.tokens.push_back(t.id);
  if (keep_keys) {
    r.cross_keys = head_major(s->stream.keys, static_cast<size_t>(hparams().dec_n_heads),
                              static_cast<size_t>(hparams().dec_head_dim));
  }
  zelcor_stream_reset(s);
  return r;
}

}  // namespace zelcor::bench
