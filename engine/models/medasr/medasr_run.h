#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::medasr {

struct MedAsrGraph;
struct MedAsrModel;
struct MedAsrSession;

// Replaces the session's compute context, builds the encoder for T mel frames of B utterances, and
// allocates it on the session's scheduler: 0, 4 (no graph), 7 (context or allocation) or 8 (scheduler).
int prepare_medasr_graph(MedAsrSession& session, const MedAsrModel& model, int32_t T, int32_t B, bool masks,
                         MedAsrGraph& g);

// Uploads the positions 0 .. T_enc - 1 and every layer's folded batch norm.
void upload_medasr_inputs(const MedAsrGraph& g, const MedAsrModel& model);

// Warns (without failing) when an utterance's encoder frames pass the trained rotary range; `index`
// names the utterance of a batch, -1 a single run.
void warn_medasr_range(const MedAsrModel& model, int32_t encoder_frames, int index);

// Recognises one utterance of 16 kHz mono samples; the run params are not consulted. A clip too short
// for one encoder frame is refused (4) before any graph is built.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::medasr
