#pragma once

#include <cstdint>
#include <span>
#include <string>

struct gguf_context;

// Hyperparameters read through a table of keys: an architecture lists its keys and the fields
// they fill, and one reader checks every key's type before ggml's accessors see it.
namespace zelcor {

enum class HParamKind : uint8_t {
  Size,      // required UINT32 that fits a signed 32-bit field
  Count,     // required UINT32 count of blocks with tensors of their own: at most the file's tensors
  F32,       // required FLOAT32
  Str,       // required STRING
  OptBool,   // optional BOOL with a default
  OptStr,    // optional STRING with a default
  OptSize,   // optional UINT32 that fits a signed 32-bit field, with a default
};

struct HParamKey {
  const char* key = nullptr;
  HParamKind kind = HParamKind::Size;
  void* field = nullptr;
  bool bool_default = false;
  const char* str_default = "";
  int32_t size_default = 0;
};

inline HParamKey size_key(const char* key, int32_t* field) { return {key, HParamKind::Size, field}; }
inline HParamKey count_key(const char* key, int32_t* field) { return {key, HParamKind::Count, field}; }
inline HParamKey f32_key(const char* key, float* field) { return {key, HParamKind::F32, field}; }
inline HParamKey str_key(const char* key, std::string* field) { return {key, HParamKind::Str, field}; }
inline HParamKey opt_bool_key(const char* key, bool fallback, bool* field) {
  return {key, HParamKind::OptBool, field, fallback};
}
inline HParamKey opt_str_key(const char* key, const char* fallback, std::string* field) {
  return {key, HParamKind::OptStr, field, false, fallback};
}
inline HParamKey opt_size_key(const char* key, int32_t fallback, int32_t* field) {
  return {key, HParamKind::OptSize, field, false, "", fallback};
}

// Reads the keys in table order: 0, or 4 at the first missing or mistyped key with the readers'
// messages ("<caller>: required KV ...", "<caller>: optional KV ..."), "<caller>: \"<key>\" has wrong
// type" for an optional size that is not UINT32, or "<caller>: <key>=<value> is out of range" for a
// size above INT32_MAX; then a count above the file's tensor count gives check_block_count's message.
int read_hparam_table(const gguf_context* ctx, std::span<const HParamKey> keys, const char* caller);

}  // namespace zelcor
