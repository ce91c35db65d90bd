#pragma once

#include <cstdint>

#include "models/sensevoice/sensevoice_query.h"
#include "zelcor.h"

struct zelcor_session;

namespace zelcor::sensevoice {

struct SenseVoiceGraph;
struct SenseVoiceModel;
struct SenseVoiceSession;

// Recognises one utterance of 16 kHz mono samples with the run params' language, itn and
// keep_special_tags.
int run_sensevoice(zelcor_session* session, const float* samples, int n_samples,
                   const zelcor_run_params* params);

// Replaces the session's compute context, builds the encoder graph for T rows of B utterances and
// allocates it on the session's scheduler (created when it has none): 0, 4 (graph pieces missing),
// 7 (context or allocation) or 8 (scheduler).
int prepare_sensevoice_graph(SenseVoiceSession& session, const SenseVoiceModel& model, int32_t T, int32_t B,
                             bool masks, SenseVoiceGraph& g);

// Uploads the query ids and the position table of T + 4 rows: 4 when the graph has no "pe.in".
int set_sensevoice_query_inputs(SenseVoiceSession& session, const SenseVoiceModel& model,
                                const SenseVoiceGraph& g, const SenseVoiceQuery& query);

// Writes the graph's debug taps while dumping is on.
void dump_sensevoice_taps(const SenseVoiceGraph& g);

}  // namespace zelcor::sensevoice
