#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "moonshine_streaming_fixture.h"
#include "testkit/loaded_model.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// A loaded fixture with its session, and the session's compute context and scheduler for running
// the architecture's graphs one by one.
namespace zelcor::moonshine_streaming::test {

class StreamingModel {
 public:
  explicit StreamingModel(const fixture::MoonshineStreamingFixtureSpec& spec);
  explicit StreamingModel(const testkit::GgufFixture& file);

  int load_status() const { return m_.load_status; }
  const MoonshineStreamingModel& model() const;
  MoonshineStreamingSession& session();

  // A fresh compute context of the session (the previous one is freed).
  ggml_context* fresh_ctx(size_t bytes = size_t{16} << 20);
  // Allocates the graph on the session's scheduler: false when it cannot be.
  bool allocate(ggml_cgraph* graph);
  bool compute(ggml_cgraph* graph);

  // The encoder output [E, T_enc] of `samples` (encode_window); empty after a failure.
  std::vector<float> encode(const std::vector<float>& samples, int32_t& t_enc);
  // The adapter output [D, T] of encoder frames [E, T] at positions first, first + 1, ... (run_adapter);
  // empty after a failure.
  std::vector<float> adapt(const std::vector<float>& encoded, int32_t first_position);

 private:
  testkit::LoadedModel m_;
};

std::vector<float> read_f32(const ggml_tensor* t);
void write_f32(ggml_tensor* t, const std::vector<float>& values);
// A cache tensor's values as F32 (F16 or F32 storage).
std::vector<float> read_cache(const ggml_tensor* t);
// The cross keys or values `t` of `cache` (batch 1) as F32 frame after frame, each frame's row of
// all `heads` heads, layer after layer.
std::vector<float> read_cross_by_frame(const EncDecKvCache& cache, const ggml_tensor* t, int32_t heads);

}  // namespace zelcor::moonshine_streaming::test
