#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace zelcor {

// Forward real FFT in double precision with the scaling of the plain DFT:
// bins[k] = sum_i input[i] * exp(-2 pi j i k / n) for k = 0 .. n/2.
// The length must be even and at least 2. transform() only reads the plan, so one
// RealFft may serve several threads at once, each with its own scratch.
class RealFft {
 public:
  explicit RealFft(size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const { return n_; }
  // Complex values transform() needs in `scratch`.
  size_t scratch_size() const { return n_ / 2; }

  // input: n doubles; bins: n/2 + 1 values; scratch: scratch_size() values.
  void transform(const double* input, std::complex<double>* bins, std::complex<double>* scratch) const;

 private:
  struct Plan;
  size_t n_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace zelcor
