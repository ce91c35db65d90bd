#include "core/text/tokenizer_kv.h"

#include <cstring>
#include <gguf.h>

namespace zelcor::tokenizer_kv {
namespace {

template <typename T>
int try_pod_array(const gguf_context* ctx, const char* key, gguf_type element, std::vector<T>& out) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return kAbsent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, id) != element) return kWrongType;
  const size_t n = gguf_get_arr_n(ctx, id);
  const void* data = gguf_get_arr_data(ctx, id);
  if (data == nullptr && n != 0) return kWrongType;
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), data, n * sizeof(T));
  return kRead;
}

}  // namespace

int try_str(const gguf_context* ctx, const char* key, std::string& out) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return kAbsent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_STRING) return kWrongType;
  const char* value = gguf_get_val_str(ctx, id);
  if (value == nullptr) return kWrongType;
  out = value;
  return kRead;
}

int try_i32(const gguf_context* ctx, const char* key, int32_t& out) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return kAbsent;
  switch (gguf_get_kv_type(ctx, id)) {
    case GGUF_TYPE_INT32:
      out = gguf_get_val_i32(ctx, id);
      return kRead;
    case GGUF_TYPE_UINT32:
      out = static_cast<int32_t>(gguf_get_val_u32(ctx, id));
      return kRead;
    default:
      return kWrongType;
  }
}

int try_str_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return kAbsent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, id) != GGUF_TYPE_STRING) {
    return kWrongType;
  }
  const size_t n = gguf_get_arr_n(ctx, id);
  std::vector<std::string> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char* s = gguf_get_arr_str(ctx, id, i);
    if (s == nullptr) return kWrongType;
    values.emplace_back(s);
  }
  out = std::move(values);
  return kRead;
}

int try_f32_array(const gguf_context* ctx, const char* key, std::vector<float>& out) {
  return try_pod_array(ctx, key, GGUF_TYPE_FLOAT32, out);
}

int try_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out) {
  return try_pod_array(ctx, key, GGUF_TYPE_INT32, out);
}

}  // namespace zelcor::tokenizer_kv
