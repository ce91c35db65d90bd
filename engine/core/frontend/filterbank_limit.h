#pragma once

#include <cstddef>

namespace zelcor {

// The most values a front end's filterbank (mel bands x FFT bins) may hold. Speech front ends use some
// tens of thousands (128 bands x 257 bins); a band count or FFT size that asks for more comes from a
// damaged file, and is refused before any of the front end's tables is built.
inline constexpr size_t kMaxFilterbankValues = size_t{1} << 20;

// The largest FFT a front end takes per frame. Speech front ends use 400 to 1024 points; a damaged
// file's larger size would make every run take minutes, so it is refused with the file.
inline constexpr int kMaxFftSize = 8192;

}  // namespace zelcor
