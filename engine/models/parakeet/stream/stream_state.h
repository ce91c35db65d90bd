#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/decode/parakeet_decoder.h"
#include "models/parakeet/stream/stream_geometry.h"
#include "zelcor.h"

struct ggml_backend_buffer;
struct ggml_context;
struct ggml_tensor;

// What a Parakeet session keeps between the chunks of a stream.
namespace zelcor::parakeet {

// Per-layer F32 caches on the model's backend, allocated at a session's first cache-aware stream
// and cleared at every begin: the last t_cache normalised attention inputs (channel mode) or
// projected keys and values, and the last k_t inputs of the depthwise convolution.
struct StreamCaches {
  StreamCaches() = default;
  StreamCaches(const StreamCaches&) = delete;
  StreamCaches& operator=(const StreamCaches&) = delete;
  StreamCaches(StreamCaches&& other) noexcept { swap(other); }
  StreamCaches& operator=(StreamCaches&& other) noexcept;
  ~StreamCaches();
  void release();
  void swap(StreamCaches& other) noexcept;

  ggml_context* ctx = nullptr;
  ggml_backend_buffer* buffer = nullptr;
  std::vector<ggml_tensor*> channel;  // "stream.cache.last_channel.%d" [D, t_cache]
  std::vector<ggml_tensor*> time;     // "stream.cache.last_time.%d" [k_t, D]
  std::vector<ggml_tensor*> keys;     // "stream.cache.last_k.%d" [D, t_cache]
  std::vector<ggml_tensor*> values;   // "stream.cache.last_v.%d" [D, t_cache]
  int32_t t_cache = 0;
  int32_t k_t = 0;
};

// Every layer's position projection over a position table of `length` rows, [D, length] each,
// computed once per length.
struct PositionMemo {
  PositionMemo() = default;
  PositionMemo(const PositionMemo&) = delete;
  PositionMemo& operator=(const PositionMemo&) = delete;
  PositionMemo(PositionMemo&& other) noexcept { swap(other); }
  PositionMemo& operator=(PositionMemo&& other) noexcept;
  ~PositionMemo();
  void release();
  void swap(PositionMemo& other) noexcept;

  ggml_context* ctx = nullptr;
  ggml_backend_buffer* buffer = nullptr;
  std::vector<ggml_tensor*> layers;
  int32_t length = -1;  // -1: nothing memoised
};

// Window sizes of a buffered stream, in encoder frames and in samples.
struct BufferedWindow {
  int32_t left = 0, chunk = 0, right = 0;
  int64_t left_samples = 0, chunk_samples = 0, right_samples = 0;
};

// Movable, so that several streams can take turns on one session.
struct ParakeetStreamState {
  bool buffered = false;  // the buffered-window mode of chunked_limited_with_rc models
  std::vector<float> samples;  // the audio not yet trimmed
  int64_t received = 0;        // samples fed since begin
  int64_t dropped = 0;         // samples trimmed from the front, a multiple of hop_length
  std::vector<float> mel;      // features of the buffer or of a window
  std::vector<float> chunk;    // one chunk's mel input, n_mels rows
  std::vector<float> frames;   // one chunk's encoder frames on the host
  zelcor_run_params params{};  // the stream's run parameters (language, keep_special_tags)

  // Cache-aware mode.
  StreamGeometry geometry;
  int32_t consumed = 0;  // mel frames taken by chunks
  int32_t fill = 0;      // valid cached encoder frames, at most t_cache
  bool first_chunk = true;
  int32_t chunks = 0;
  bool kv_caching = true;  // keys and values are cached; otherwise the layers' inputs (tensor dumps on)
  StreamCaches caches;
  PositionMemo memo;

  // Buffered mode.
  BufferedWindow window;
  int64_t consumed_end = 0;  // samples the windows have read, right context included
  int64_t left_carry = 0;
  int64_t last_chunk = 0;
  int64_t right_carry = 0;
  bool first_window_done = false;
  int32_t windows = 0;

  // The streaming decoder.
  LstmState decoder;
  int32_t last_token = -1;
  int32_t decoded = 0;  // encoder frames decoded, the decoder's frame offset
};

}  // namespace zelcor::parakeet
