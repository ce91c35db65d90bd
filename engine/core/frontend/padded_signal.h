#pragma once

#include <cstddef>

namespace zelcor {

// The pre-emphasised samples y (y[0] = x[0], y[i] = x[i] - c x[i-1]) with `front` values
// before and `back` after: zeros, or y mirrored about its first and last samples without
// repeating them. Each value depends on the samples alone, so workers build the stretches
// their frames need instead of sharing one padded copy of the utterance.
template <typename T>
class PaddedSignal {
 public:
  PaddedSignal(const float* samples, size_t n, float coefficient, size_t front, bool reflect)
      : samples_(samples),
        n_(n),
        coefficient_(static_cast<T>(coefficient)),
        front_(front),
        reflect_(reflect) {}

  // Values [first, first + count) of the padded signal into out; values past the back padding
  // are never asked for.
  void fill(size_t first, size_t count, T* out) const {
    for (size_t p = 0; p < count; ++p) out[p] = value(first + p);
  }

 private:
  T emphasized(size_t i) const {
    if (i == 0 || coefficient_ == T(0)) return static_cast<T>(samples_[i]);
    return static_cast<T>(samples_[i]) - coefficient_ * static_cast<T>(samples_[i - 1]);
  }
  T value(size_t p) const {
    if (p < front_) return reflect_ ? emphasized(front_ - p) : T(0);
    const size_t i = p - front_;
    if (i < n_) return emphasized(i);
    return reflect_ ? emphasized(2 * n_ - 2 - i) : T(0);
  }

  const float* samples_;
  size_t n_;
  T coefficient_;
  size_t front_;
  bool reflect_;
};

}  // namespace zelcor
