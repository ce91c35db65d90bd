#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct ggml_cgraph;

namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// Replaces the session's compute context with a no-allocation one of `bytes`: 0, or 7 with
// "voxtral_realtime: compute context allocation failed — out of memory.".
int fresh_compute_ctx(VoxtralRealtimeSession& session, size_t bytes);

// What compute_graph says when the graph cannot be allocated (7) or computed (8); with
// `with_status` the compute message is followed by ggml's status in parentheses; an empty compute
// message logs nothing.
struct GraphMessages {
  const char* alloc = "";
  const char* compute = "";
  bool with_status = false;
};

// Computes `graph` on the session's scheduler, made on first use (8): reset, allocate, `fill` the
// inputs, set the session's thread count, compute. The compute time goes to `compute_us` when given.
int compute_graph(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, ggml_cgraph* graph,
                  const std::function<void()>& fill, const GraphMessages& messages,
                  int64_t* compute_us = nullptr);

}  // namespace zelcor::voxtral_realtime
