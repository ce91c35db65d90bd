#pragma once

#include <cstddef>
#include <vector>

#include "support/ci_prerequisite.h"

namespace zelcor::test {

// Exponential sine sweep from f0 to f1 Hz over n samples at 16 kHz.
std::vector<float> sine_sweep(size_t n, double f0 = 60.0, double f1 = 7800.0, double amplitude = 0.5);

// A short English sentence spoken by espeak-ng, resampled to 16 kHz mono by sox.
// Synthesised once per process.
const std::vector<float>& spoken_sentence();

// Whether espeak-ng and sox, which spoken_sentence() runs, are installed.
bool speech_tools_installed();

}  // namespace zelcor::test

// Ends a test that takes spoken_sentence() where its tools are missing: a skip outside CI, a
// failure under it.
#define ZELCOR_REQUIRE_SPEECH_TOOLS()                                                           \
  do {                                                                                          \
    if (!::zelcor::test::speech_tools_installed())                                              \
      QUORVEL_MISSING_PREREQUISITE("espeak-ng or sox is not installed (scripts/setup installs them)"); \
  } while (false)
