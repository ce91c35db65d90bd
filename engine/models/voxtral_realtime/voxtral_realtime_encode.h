#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// The frame-major copy [frames][bins] of a bin-major mel matrix [bins][frames].
std::vector<float> frame_major(const std::vector<float>& mel, int32_t n_bins, int32_t n_frames);

// The whole-clip encoder over the session's mel (bin-major, n_frames frames): the session's audio
// embeddings become "proj.out", n_audio rows of the decoder's width. Dumps the stem, the layers, the
// final norm and the projector in dump mode. 0, or 7 (memory), 4 (graph refused), 8 (scheduler or
// compute), each logged.
int encode_clip(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t n_frames,
                int32_t& n_audio);

}  // namespace zelcor::voxtral_realtime
