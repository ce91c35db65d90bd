#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/gguf_kv.h"

struct gguf_context;

namespace zelcor {

// Reads keys one after another with the gguf_kv readers and their messages (beginning with
// `caller`); after the first failure the later keys are skipped and their fields left as they are.
class KeySequence {
 public:
  KeySequence(const gguf_context* ctx, const char* caller) : ctx_(ctx), caller_(caller) {}
  // 0, or the status of the first failed key.
  int status() const { return status_; }

  // A required UINT32, taken over bit for bit.
  void u32(const char* key, int32_t& out) {
    uint32_t value = 0;
    if (status_ == 0 && (status_ = kv_require_u32(ctx_, key, caller_, value)) == 0)
      out = static_cast<int32_t>(value);
  }
  // A required UINT32 count of blocks with tensors of their own, taken over bit for bit; a count
  // that fits INT32 is bounded by the file's tensors (check_block_count).
  void count(const char* key, int32_t& out) {
    uint32_t value = 0;
    if (status_ != 0 || (status_ = kv_require_u32(ctx_, key, caller_, value)) != 0) return;
    const auto count = static_cast<int32_t>(value);
    if (count >= 0 && (status_ = check_block_count(ctx_, key, count, caller_)) != 0) return;
    out = count;
  }
  void f32(const char* key, float& out) {
    if (status_ == 0) status_ = kv_require_f32(ctx_, key, caller_, out);
  }
  void opt_u32(const char* key, int32_t fallback, int32_t& out) {
    if (status_ == 0) status_ = kv_optional_u32(ctx_, key, caller_, fallback, out);
  }
  void opt_f32(const char* key, float fallback, float& out) {
    if (status_ == 0) status_ = kv_optional_f32(ctx_, key, caller_, fallback, out);
  }
  void str(const char* key, std::string& out) {
    if (status_ == 0) status_ = kv_require_str(ctx_, key, caller_, out);
  }
  void opt_bool(const char* key, bool fallback, bool& out) {
    if (status_ == 0) status_ = kv_optional_bool(ctx_, key, caller_, fallback, out);
  }
  void u32_array(const char* key, std::vector<int32_t>& out) {
    if (status_ == 0) status_ = kv_require_u32_array(ctx_, key, caller_, out);
  }

 private:
  const gguf_context* ctx_;
  const char* caller_;
  int status_ = 0;
};

}  // namespace zelcor
