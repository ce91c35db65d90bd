#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

// Typed readers of GGUF metadata for the architectures' loaders and the tokenizer.
// Every reader checks the entry's type before it touches ggml's accessors (which abort
// on a type mismatch), so malformed metadata can never reach a ggml assert.
namespace zelcor {

// Results of the kv_try_* readers. The output is written only on kKvRead.
inline constexpr int kKvAbsent = 0;
inline constexpr int kKvRead = 1;
inline constexpr int kKvWrongType = 2;

int kv_try_str(const gguf_context* ctx, const char* key, std::string& out);
int kv_try_u32(const gguf_context* ctx, const char* key, uint32_t& out);
int kv_try_f32(const gguf_context* ctx, const char* key, float& out);
// INT32, or UINT32 taken over bit for bit.
int kv_try_i32(const gguf_context* ctx, const char* key, int32_t& out);
// An array of STRING; an element without a value gives kKvWrongType.
int kv_try_str_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out);
// An array of INT32 whose data block is readable.
int kv_try_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out);

// Required entries: 0, or 4 (ZELCOR_ERR_GGUF_LOAD) with the error
// "<caller>: required KV \"<key>\" missing or wrong type".
int kv_require_u32(const gguf_context* ctx, const char* key, const char* caller, uint32_t& out);
int kv_require_f32(const gguf_context* ctx, const char* key, const char* caller, float& out);
int kv_require_str(const gguf_context* ctx, const char* key, const char* caller, std::string& out);

// A count of blocks (layers) read from `key`, each block holding tensors of its own: the file cannot
// back more of them than it has tensors, so a larger count is refused before anything is sized from
// it. 0, or 4 with "<caller>: <key>=<count> is more than the <n> tensors of the file".
int check_block_count(const gguf_context* ctx, const char* key, int64_t count, const char* caller);

// Optional entries: an absent key stores `fallback` and gives 0; a present key of another
// type gives 4 with the error "<caller>: optional KV \"<key>\" has wrong type".
// kv_optional_i32 accepts INT32 only.
int kv_optional_bool(const gguf_context* ctx, const char* key, const char* caller, bool fallback, bool& out);
int kv_optional_i32(const gguf_context* ctx, const char* key, const char* caller, int32_t fallback, int32_t& out);
int kv_optional_str(const gguf_context* ctx, const char* key, const char* caller, const std::string& fallback,
                    std::string& out);

// Optional numbers whose wrong type is reported as "<caller>: KV <key> has wrong type" (4); an
// absent key stores `fallback`. kv_optional_u32 takes a UINT32 over bit for bit.
int kv_optional_u32(const gguf_context* ctx, const char* key, const char* caller, int32_t fallback, int32_t& out);
int kv_optional_f32(const gguf_context* ctx, const char* key, const char* caller, float fallback, float& out);

// A required array of UINT32 or INT32, each element taken over bit for bit: 0, or 4 with
// "<caller>: missing required KV <key>", "<caller>: KV <key> is not an array" or "<caller>: KV <key>
// array element type is not u32/i32 (got <gguf type>)".
int kv_require_u32_array(const gguf_context* ctx, const char* key, const char* caller, std::vector<int32_t>& out);

}  // namespace zelcor
