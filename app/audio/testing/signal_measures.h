#pragma once
// Measures for comparing captured audio with what was played.
#include <cstddef>
#include <vector>

namespace quorvel::audio::testing {

// Power of one frequency (Goertzel), normalised by the length.
double goertzel_power(const std::vector<float>& x, double frequency, double rate);

double rms(const std::vector<float>& x);

// Index of the first sample whose magnitude reaches `threshold`; x.size() when none does.
std::size_t onset(const std::vector<float>& x, float threshold = 0.01f);

// Best normalised correlation of `reference` against `captured`, over lags within `search`
// samples of the lag that aligns their onsets.
double best_correlation(const std::vector<float>& captured, const std::vector<float>& reference, long search = 300);

}  // namespace quorvel::audio::testing
