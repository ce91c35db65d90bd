#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

// GGUF metadata readers used by the tokenizer loader. Each validates the key's type before
// touching ggml's accessors (which abort on a type mismatch) and answers
// kAbsent, kRead or kWrongType.
namespace zelcor::tokenizer_kv {

inline constexpr int kAbsent = 0;
inline constexpr int kRead = 1;
inline constexpr int kWrongType = 2;

int try_str(const gguf_context* ctx, const char* key, std::string& out);
// INT32, or UINT32 taken over bit for bit.
int try_i32(const gguf_context* ctx, const char* key, int32_t& out);
int try_str_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out);
// An array of FLOAT32 (INT32) whose data block is readable.
int try_f32_array(const gguf_context* ctx, const char* key, std::vector<float>& out);
int try_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out);

}  // namespace zelcor::tokenizer_kv
