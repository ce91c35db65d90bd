#pragma once

#include <gguf.h>

#include <memory>
#include <string>
#include <vector>

namespace zelcor::test {

// An in-memory GGUF context holding `tokenizer.ggml.` keys for loader tests.
struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

class GgufVocab {
 public:
  GgufVocab() : ctx_(gguf_init_empty()) {}

  GgufVocab& str(const char* key, const std::string& value) {
    gguf_set_val_str(ctx_.get(), key, value.c_str());
    return *this;
  }
  GgufVocab& strings(const char* key, const std::vector<std::string>& values) {
    std::vector<const char*> ptrs;
    for (const auto& v : values) ptrs.push_back(v.c_str());
    gguf_set_arr_str(ctx_.get(), key, ptrs.data(), ptrs.size());
    return *this;
  }
  GgufVocab& floats(const char* key, const std::vector<float>& values) {
    gguf_set_arr_data(ctx_.get(), key, GGUF_TYPE_FLOAT32, values.data(), values.size());
    return *this;
  }
  GgufVocab& ints(const char* key, const std::vector<int32_t>& values) {
    gguf_set_arr_data(ctx_.get(), key, GGUF_TYPE_INT32, values.data(), values.size());
    return *this;
  }
  GgufVocab& i32(const char* key, int32_t value) {
    gguf_set_val_i32(ctx_.get(), key, value);
    return *this;
  }
  GgufVocab& u32(const char* key, uint32_t value) {
    gguf_set_val_u32(ctx_.get(), key, value);
    return *this;
  }
  GgufVocab& f32(const char* key, float value) {
    gguf_set_val_f32(ctx_.get(), key, value);
    return *this;
  }

  gguf_context* get() const { return ctx_.get(); }

 private:
  GgufPtr ctx_;
};

// Captures the library's log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::pair<int, std::string>>& lines() const { return lines_; }
  bool contains(int level, const std::string& text) const;

 private:
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace zelcor::test
