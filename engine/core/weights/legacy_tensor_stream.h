#pragma once

#include <cstdint>
#include <vector>

struct ggml_tensor;

namespace zelcor {

// One tensor's data in a legacy Whisper file, bound for an allocated tensor.
struct LegacyStreamSlot {
  ggml_tensor* dst = nullptr;
  int64_t offset = 0;
  int64_t nbytes = 0;
};

// Copies each slot's bytes from the file into its tensor, in order, through one reused host
// buffer. 0, or 4 at the first failure (logged with `caller`).
int stream_legacy_bin_tensors(const char* path, const std::vector<LegacyStreamSlot>& slots, const char* caller);

}  // namespace zelcor
