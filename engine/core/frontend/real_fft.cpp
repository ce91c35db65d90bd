#include "core/frontend/real_fft.h"

#include <kissfft.hh>
#include <stdexcept>

namespace zelcor {

// A real transform of length n is a complex transform of length n/2 over the
// interleaved even and odd samples, untangled by kissfft's transform_real.
struct RealFft::Plan {
  explicit Plan(size_t half) : fft(half, false) {}
  kissfft<double> fft;
};

RealFft::RealFft(size_t n) : n_(n) {
  if (n < 2 || n % 2 != 0) throw std::invalid_argument("RealFft: length must be even and at least 2");
  plan_ = std::make_unique<Plan>(n / 2);
}

RealFft::~RealFft() = default;

void RealFft::transform(const double* input, std::complex<double>* bins,
                        std::complex<double>* scratch) const {
  const size_t half = n_ / 2;
  plan_->fft.transform_real(input, scratch);
  // transform_real packs the two purely real bins 0 and n/2 into scratch[0].
  bins[0] = {scratch[0].real(), 0.0};
  bins[half] = {scratch[0].imag(), 0.0};
  for (size_t k = 1; k < half; ++k) bins[k] = scratch[k];
}

}  // namespace zelcor
