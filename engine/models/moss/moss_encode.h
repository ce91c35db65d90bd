#pragma once

#include <cstdint>
#include <vector>

#include "models/moss/moss_model.h"

// The encode pass of one utterance: fixed-length chunks of samples through the front end and the
// encoder, the frames that cover real audio kept, then the adaptor over all kept frames.
namespace zelcor::moss {

// Compute-context size of each encoder chunk and of the adaptor.
inline constexpr size_t kEncodeContextBytes = size_t{16} << 20;

// Encodes `n_samples` samples into `embeddings` (n_tokens rows of hidden_size values). Chunks hold
// stt.frontend.n_samples samples (30 s when 0), the last one zero-padded; each keeps
// chunk_token_count(real samples) x merge frames. The front-end and compute times are added to
// `mel_us` and `encode_us`; with `dump` and tensor dumping on, the first chunk's features and taps and
// the adaptor's are dumped. 0, 4 (bad geometry or graph), 7 (allocation), 8 (computation) or the
// front end's status.
int encode(MossSession& session, const MossModel& model, const float* samples, int32_t n_samples, bool dump,
           std::vector<float>& embeddings, int32_t& n_tokens, int64_t& mel_us, int64_t& encode_us);

}  // namespace zelcor::moss
