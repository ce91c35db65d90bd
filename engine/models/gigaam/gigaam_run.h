#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::gigaam {

struct GigaamGraph;
struct GigaamModel;
struct GigaamSession;

// Recognises one utterance of 16 kHz mono samples; the run params are not consulted.
int run_gigaam(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// Logs the warning for audio longer than the model's trained window; never fails.
void warn_gigaam_duration(const GigaamModel& model, int64_t n_samples);

// Replaces the session's compute context, builds the encoder graph for T mel frames of B
// utterances and allocates it on the session's encoder scheduler (created when it has none).
// 0, 4 (graph pieces missing), 7 (context or allocation) or 8 (scheduler).
int prepare_gigaam_graph(GigaamSession& session, const GigaamModel& model, int32_t T, int32_t B, bool masks,
                         GigaamGraph& g);

// Fills "enc.positions" with 0 .. T' - 1 when the graph has it.
void set_gigaam_positions(const GigaamGraph& g);

}  // namespace zelcor::gigaam
