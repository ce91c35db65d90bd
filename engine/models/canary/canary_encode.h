#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::canary {

struct CanaryModel;
struct CanarySession;

// Encodes n_frames frames of 128 mel bands (band-major rows) on the session's scheduler and copies
// the output in the decoder width [d, T_enc] to `out`. `caller` begins the messages ("canary run",
// "canary encode_one_to_host"). 0; 4 for a graph the builder refused or a degenerate output; 7 when
// the context or the graph allocation fails; 8 for the scheduler or the compute. The compute time
// alone is added to `encode_us` when given.
int canary_encode_to_host(CanarySession& session, const CanaryModel& model, const std::vector<float>& mel,
                          int32_t n_frames, std::vector<float>& out, int32_t& t_enc, const char* caller,
                          int64_t* encode_us);

}  // namespace zelcor::canary
