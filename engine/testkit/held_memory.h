#pragma once

#include <cstdint>

// Counts the heap bytes the process holds while a measurement is open, through the sanitizer
// allocator's hooks: every ggml buffer, context and host vector is a heap allocation, so the peak is
// what a load and a run held at most. Without AddressSanitizer nothing is counted (available() false).
namespace zelcor::testkit {

class HeldMemory {
 public:
  // Installs the hooks once per process. An allocation that takes the held bytes past
  // `hard_ceiling` ends the process with `label` printed, before the memory is used (it protects the
  // machine from a case that asks for gigabytes; the report then names the case).
  static bool available();
  static void begin(const char* label, int64_t hard_ceiling);
  // The peak since begin(); counting stops.
  static int64_t end();
};

}  // namespace zelcor::testkit
