#include "core/frontend/banded_filterbank.h"

namespace zelcor {

BandedFilterbank::BandedFilterbank(const std::vector<float>& filterbank, size_t bands, size_t bins) {
  spans_.reserve(bands);
  for (size_t j = 0; j < bands; ++j) {
    const float* row = filterbank.data() + j * bins;
    size_t first = 0;
    while (first < bins && row[first] == 0.0f) ++first;
    size_t last = bins;
    while (last > first && row[last - 1] == 0.0f) --last;
    spans_.push_back({first, weights_.size(), last - first});
    weights_.insert(weights_.end(), row + first, row + last);
  }
}

template <typename Sum>
void BandedFilterbank::project(size_t band, const float* power, Sum* sums) const {
  const Span& span = spans_[band];
  Sum acc[tile] = {};
  const float* weight = weights_.data() + span.offset;
  const float* column = power + span.first_bin * tile;
  for (size_t k = 0; k < span.count; ++k, column += tile) {
    const Sum w = static_cast<Sum>(weight[k]);
    for (size_t f = 0; f < tile; ++f) acc[f] += w * static_cast<Sum>(column[f]);
  }
  for (size_t f = 0; f < tile; ++f) sums[f] = acc[f];
}

template void BandedFilterbank::project<float>(size_t, const float*, float*) const;
template void BandedFilterbank::project<double>(size_t, const float*, double*) const;

}  // namespace zelcor
