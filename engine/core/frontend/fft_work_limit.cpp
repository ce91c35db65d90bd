#include "core/frontend/fft_work_limit.h"

namespace zelcor {

std::string fft_work_error(const char* owner, int64_t n_fft, int64_t hop) {
  const std::string prefix = std::string(owner) + ": ";
  if (n_fft < 1 || hop < 1) return prefix + "the FFT size and the hop must be positive";
  int64_t odd = n_fft;
  int64_t halvings = 0;
  while (odd % 2 == 0) {
    odd /= 2;
    ++halvings;
  }
  if (odd > kMaxDirectDftLength)
    return prefix + "n_fft=" + std::to_string(n_fft) + " has the odd factor " + std::to_string(odd) +
           ", more than the " + std::to_string(kMaxDirectDftLength) + " a direct transform may have";
  // n_fft is at most 2^31 and halvings + odd at most 1055, so the product stays far within 64 bits.
  const int64_t per_frame = n_fft * (halvings + odd);
  if (per_frame / hop > kMaxFftWorkPerSample)
    return prefix + "n_fft=" + std::to_string(n_fft) + " every hop_length=" + std::to_string(hop) +
           " samples asks for " + std::to_string(per_frame / hop) + " operations a sample, more than " +
           std::to_string(kMaxFftWorkPerSample);
  return {};
}

}  // namespace zelcor
