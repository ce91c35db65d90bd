#include "core/model/gguf_kv.h"

#include <cstring>

#include <gguf.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// The key's index when it is present with `type`; -1 when absent; -2 for another type.
int64_t find_typed(const gguf_context* ctx, const char* key, gguf_type type) {
  if (ctx == nullptr || key == nullptr) return -1;
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return -1;
  return gguf_get_kv_type(ctx, id) == type ? id : -2;
}

int log_required(const char* caller, const char* key) {
  log_printf(ZELCOR_LOG_ERROR, "%s: required KV \"%s\" missing or wrong type", caller, key);
  return ZELCOR_ERR_GGUF_LOAD;
}

int log_optional(const char* caller, const char* key) {
  log_printf(ZELCOR_LOG_ERROR, "%s: optional KV \"%s\" has wrong type", caller, key);
  return ZELCOR_ERR_GGUF_LOAD;
}

int log_wrong_type(const char* caller, const char* key) {
  log_printf(ZELCOR_LOG_ERROR, "%s: KV %s has wrong type", caller, key);
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace

int kv_try_str(const gguf_context* ctx, const char* key, std::string& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_STRING);
  if (id == -1) return kKvAbsent;
  if (id < 0) return kKvWrongType;
  const char* value = gguf_get_val_str(ctx, id);
  if (value == nullptr) return kKvWrongType;
  out = value;
  return kKvRead;
}

int kv_try_u32(const gguf_context* ctx, const char* key, uint32_t& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_UINT32);
  if (id == -1) return kKvAbsent;
  if (id < 0) return kKvWrongType;
  out = gguf_get_val_u32(ctx, id);
  return kKvRead;
}

int kv_try_f32(const gguf_context* ctx, const char* key, float& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_FLOAT32);
  if (id == -1) return kKvAbsent;
  if (id < 0) return kKvWrongType;
  out = gguf_get_val_f32(ctx, id);
  return kKvRead;
}

int kv_try_i32(const gguf_context* ctx, const char* key, int32_t& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_INT32);
  if (id >= 0) {
    out = gguf_get_val_i32(ctx, id);
    return kKvRead;
  }
  if (id == -1) return kKvAbsent;
  const int64_t uid = find_typed(ctx, key, GGUF_TYPE_UINT32);
  if (uid < 0) return kKvWrongType;
  out = static_cast<int32_t>(gguf_get_val_u32(ctx, uid));
  return kKvRead;
}

int kv_try_str_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_ARRAY);
  if (id == -1) return kKvAbsent;
  if (id < 0 || gguf_get_arr_type(ctx, id) != GGUF_TYPE_STRING) return kKvWrongType;
  const size_t n = gguf_get_arr_n(ctx, id);
  std::vector<std::string> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char* value = gguf_get_arr_str(ctx, id, i);
    if (value == nullptr) return kKvWrongType;
    values.emplace_back(value);
  }
  out = std::move(values);
  return kKvRead;
}

int kv_try_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_ARRAY);
  if (id == -1) return kKvAbsent;
  if (id < 0 || gguf_get_arr_type(ctx, id) != GGUF_TYPE_INT32) return kKvWrongType;
  const size_t n = gguf_get_arr_n(ctx, id);
  const void* data = gguf_get_arr_data(ctx, id);
  if (data == nullptr && n != 0) return kKvWrongType;
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), data, n * sizeof(int32_t));
  return kKvRead;
}

int kv_require_u32(const gguf_context* ctx, const char* key, const char* caller, uint32_t& out) {
  return kv_try_u32(ctx, key, out) == kKvRead ? ZELCOR_OK : log_required(caller, key);
}

int check_block_count(const gguf_context* ctx, const char* key, int64_t count, const char* caller) {
  const int64_t tensors = gguf_get_n_tensors(ctx);
  if (count <= tensors) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%lld is more than the %lld tensors of the file", caller, key,
             static_cast<long long>(count), static_cast<long long>(tensors));
  return ZELCOR_ERR_GGUF_LOAD;
}

int kv_require_f32(const gguf_context* ctx, const char* key, const char* caller, float& out) {
  return kv_try_f32(ctx, key, out) == kKvRead ? ZELCOR_OK : log_required(caller, key);
}

int kv_require_str(const gguf_context* ctx, const char* key, const char* caller, std::string& out) {
  return kv_try_str(ctx, key, out) == kKvRead ? ZELCOR_OK : log_required(caller, key);
}

int kv_optional_bool(const gguf_context* ctx, const char* key, const char* caller, bool fallback, bool& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_BOOL);
  if (id == -1) {
    out = fallback;
    return ZELCOR_OK;
  }
  if (id < 0) return log_optional(caller, key);
  out = gguf_get_val_bool(ctx, id);
  return ZELCOR_OK;
}

int kv_optional_i32(const gguf_context* ctx, const char* key, const char* caller, int32_t fallback, int32_t& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_INT32);
  if (id == -1) {
    out = fallback;
    return ZELCOR_OK;
  }
  if (id < 0) return log_optional(caller, key);
  out = gguf_get_val_i32(ctx, id);
  return ZELCOR_OK;
}

int kv_optional_str(const gguf_context* ctx, const char* key, const char* caller, const std::string& fallback,
                    std::string& out) {
  switch (kv_try_str(ctx, key, out)) {
    case kKvAbsent:
      out = fallback;
      return ZELCOR_OK;
    case kKvRead:
      return ZELCOR_OK;
    default:
      return log_optional(caller, key);
  }
}

int kv_optional_u32(const gguf_context* ctx, const char* key, const char* caller, int32_t fallback, int32_t& out) {
  uint32_t value = 0;
  switch (kv_try_u32(ctx, key, value)) {
    case kKvAbsent:
      out = fallback;
      return ZELCOR_OK;
    case kKvRead:
      out = static_cast<int32_t>(value);
      return ZELCOR_OK;
    default:
      return log_wrong_type(caller, key);
  }
}

int kv_optional_f32(const gguf_context* ctx, const char* key, const char* caller, float fallback, float& out) {
  switch (kv_try_f32(ctx, key, out)) {
    case kKvAbsent:
      out = fallback;
      return ZELCOR_OK;
    case kKvRead:
      return ZELCOR_OK;
    default:
      return log_wrong_type(caller, key);
  }
}

int kv_require_u32_array(const gguf_context* ctx, const char* key, const char* caller, std::vector<int32_t>& out) {
  const int64_t id = find_typed(ctx, key, GGUF_TYPE_ARRAY);
  if (id == -1) {
    log_printf(ZELCOR_LOG_ERROR, "%s: missing required KV %s", caller, key);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (id < 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: KV %s is not an array", caller, key);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const gguf_type type = gguf_get_arr_type(ctx, id);
  const size_t n = gguf_get_arr_n(ctx, id);
  const bool integers = type == GGUF_TYPE_UINT32 || type == GGUF_TYPE_INT32;
  const void* data = integers ? gguf_get_arr_data(ctx, id) : nullptr;
  if (!integers || (data == nullptr && n != 0)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: KV %s array element type is not u32/i32 (got %d)", caller, key,
               static_cast<int>(type));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), data, n * sizeof(int32_t));
  return ZELCOR_OK;
}

}  // namespace zelcor
