#pragma once

#include <cstddef>
#include <vector>

namespace zelcor::test {

// Exponential sine sweep from f0 to f1 Hz over n samples at 16 kHz.
std::vector<float> sine_sweep(size_t n, double f0 = 60.0, double f1 = 7800.0, double amplitude = 0.5);

// A short English sentence spoken by espeak-ng, resampled to 16 kHz mono by sox.
// Synthesised once per process.
const std::vector<float>& spoken_sentence();

}  // namespace zelcor::test
