#pragma once

#include <cstdint>
#include <vector>

#include "models/moonshine/moonshine_model.h"

namespace zelcor::moonshine {

// Encodes raw samples on the session's scheduler and reads the output [d, T_enc] back into `out`;
// messages begin with `caller`. 0; 4 when the graph does not build (input too short); 7 out of
// memory; 8 a backend failure. The compute time is added to `*compute_us` when given.
int moonshine_encode_to_host(MoonshineSession& session, const MoonshineModel& model, const float* samples,
                             int32_t n_samples, std::vector<float>& out, int32_t& t_enc, const char* caller,
                             int64_t* compute_us);

}  // namespace zelcor::moonshine
