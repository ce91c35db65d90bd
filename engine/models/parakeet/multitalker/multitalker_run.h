#pragma once

#include <cstdint>

#include "models/parakeet/multitalker/multitalker_switches.h"
#include "models/parakeet/multitalker/speaker_activity.h"
#include "models/sortformer/stream/sortformer_stream_config.h"
#include "zelcor.h"

// Recognition of every speaker the embedded diarizer finds, merged into one result whose segments
// carry speaker ids, with the diarizer's speaker segments.
namespace zelcor::parakeet {

struct ParakeetHParams;
struct ParakeetModel;
struct ParakeetSession;

// The diarizer's stream configuration: its model's (preset 0, with its environment overrides),
// then chunks of att_context_right + 1 frames cut like the recogniser's cache-aware stream (its
// first chunk, pre-encode cache and drop), no context, FIFO, speaker cache and update period 188.
sortformer::SortformerStreamConfig multitalker_diarizer_config(const sortformer::SortformerHParams& diarizer,
                                                               const ParakeetHParams& hp);

// Diarizes the clip, then recognises its speakers: 1 without a diarizer or front end, or for a
// model without a chunk (att_context_right below 0); 13 aborted; 8 when the scheduler cannot be
// made; otherwise the failing pass's status. A clip nobody talks in gives a valid empty result.
int run_multitalker(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
                    const zelcor_run_params* params);

// The recognition after the diarizer: the active speakers of `probabilities` recognised by the
// variant and mode of `switches`, merged, with speaker segments of frame_ms per frame, the caller's
// timestamp kind and the timings (the diarizer's time counted as encoder time). A failure leaves
// the result invalid.
int recognise_speakers(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
                       const zelcor_run_params* params, const SpeakerProbabilities& probabilities, double frame_ms,
                       const MultitalkerSwitches& switches, int64_t diarizer_us);

}  // namespace zelcor::parakeet
