#pragma once

#include <cstddef>
#include <vector>

namespace zelcor {

// A filterbank (bands x bins, row-major by band) kept as each band's span from its first to
// its last non-zero weight: the mel filters are narrow triangles, so a projection over the
// spans skips the zero products while summing the others in the same order as a full row.
class BandedFilterbank {
 public:
  // Frames projected together; power tiles hold bins x tile values, the frame varying fastest.
  static constexpr size_t tile = 16;

  BandedFilterbank(const std::vector<float>& filterbank, size_t bands, size_t bins);

  size_t bands() const { return spans_.size(); }

  // sums[f] = sum over the band's span, bin by bin upward, of weight[k] * power[k * tile + f], for
  // f < tile, accumulated in Sum (float or double).
  template <typename Sum>
  void project(size_t band, const float* power, Sum* sums) const;

 private:
  struct Span {
    size_t first_bin;
    size_t offset;  // of the span's first weight in weights_
    size_t count;
  };
  std::vector<Span> spans_;
  std::vector<float> weights_;
};

}  // namespace zelcor
