#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

namespace zelcor::cohere {

struct CohereModel;
struct CohereSession;

// The element type the encoder's flash attention gives keys and values for a session KV type:
// 1 F32, 2 F16, anything else automatic (GGML_TYPE_COUNT).
ggml_type cohere_encoder_kv_type(int32_t session_kv_type);

// Encodes n_frames frames of 128 mel bands (band-major rows) on the session's scheduler and copies
// the projected output [d, T_enc] to `out`. `caller` begins the messages ("cohere run",
// "cohere encode_one_to_host"). 0; 4 for a graph the builder refused or a degenerate output;
// 7 when the context or the graph allocation fails; 8 for the scheduler or the compute.
// The compute time alone is added to `encode_us` when given.
int cohere_encode_to_host(CohereSession& session, const CohereModel& model, const std::vector<float>& mel,
                          int32_t n_frames, std::vector<float>& out, int32_t& t_enc, const char* caller,
                          int64_t* encode_us);

}  // namespace zelcor::cohere
