#pragma once

#include <cstddef>

struct zelcor_model;
struct zelcor_session;

// The per-run compute context and scheduler of an encoder-decoder session.
namespace zelcor {

// Replaces the session's compute context with a fresh no-allocation one of `bytes`: false when
// it cannot be made.
bool new_compute_ctx(zelcor_session& session, size_t bytes);

// Creates the session's scheduler over the model's backends in placement order when it has none,
// sized for graphs over the model's graph_layers (run_scheduler_nodes): 0, or 8 with "<caller>: ggml_backend_sched_new failed".
int ensure_scheduler(zelcor_session& session, const zelcor_model& model, const char* caller);

}  // namespace zelcor
