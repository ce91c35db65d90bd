#pragma once

#include <cstdint>
#include <vector>

// Front-end tables a fixture stores for a mel front end to read.
namespace zelcor::testkit {

// A periodic Hann window of `length` samples.
std::vector<float> periodic_hann_window(uint32_t length);

// num_mels rows of n_bins weights, each band summing an equal run of bins.
std::vector<float> band_filterbank(uint32_t n_bins, uint32_t num_mels);

}  // namespace zelcor::testkit
