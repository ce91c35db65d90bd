#pragma once

#include <cstdint>
#include <string>

namespace zelcor {

// The longest odd length the front ends' transforms compute as a direct DFT (the odd factor of an FFT
// size): its cost and its tables grow with the square of the length.
inline constexpr int64_t kMaxDirectDftLength = 1024;

// The most arithmetic a front end's transform may ask for each input sample: speech front ends use
// some tens (a 512-point FFT every 160 samples); a file whose FFT size and hop would take minutes over
// seconds of audio asks for far more.
inline constexpr int64_t kMaxFftWorkPerSample = 4096;

// Why a transform of `n_fft` points every `hop` samples is refused ("<owner>: ..."), or an empty text
// when both sizes are positive and the work is within the limits above. The work of one frame is counted as
// n_fft x (halvings + odd factor): the radix-2 stages, then the direct DFTs of the odd leaves.
std::string fft_work_error(const char* owner, int64_t n_fft, int64_t hop);

}  // namespace zelcor
