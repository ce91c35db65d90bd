#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::bench {

// What one stream of either side gives: the milliseconds of every chunk's feed, the milliseconds from
// the end of speech (just before the last chunk is fed) to the final text, the calling thread's
// processor milliseconds of the whole stream, the number of decodes run, the final tokens and the
// cross-attention keys of every layer, head and frame ([layers, heads, frames, head_dim]).
struct StreamRun {
  std::vector<double> chunk_ms;
  double final_ms = -1;
  double cpu_ms = 0;
  int decodes = 0;
  std::vector<int32_t> tokens;
  std::vector<float> cross_keys;
  bool ok() const { return final_ms >= 0; }
};

}  // namespace zelcor::bench
