#include "core/model/hparam_table.h"

#include <limits>

#include "core/api/log.h"
#include "core/model/gguf_kv.h"
#include "zelcor.h"

namespace zelcor {
namespace {

int store_size(uint32_t value, const char* key, const char* caller, int32_t& out) {
  if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s=%u is out of range", caller, key, value);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  out = static_cast<int32_t>(value);
  return ZELCOR_OK;
}

int read_size(const gguf_context* ctx, const char* key, const char* caller, int32_t& out) {
  uint32_t value = 0;
  if (int status = kv_require_u32(ctx, key, caller, value)) return status;
  return store_size(value, key, caller, out);
}

int read_count(const gguf_context* ctx, const char* key, const char* caller, int32_t& out) {
  int32_t value = 0;
  if (int status = read_size(ctx, key, caller, value)) return status;
  if (int status = check_block_count(ctx, key, value, caller)) return status;
  out = value;
  return ZELCOR_OK;
}

int read_optional_size(const gguf_context* ctx, const char* key, const char* caller, int32_t fallback,
                       int32_t& out) {
  uint32_t value = 0;
  switch (kv_try_u32(ctx, key, value)) {
    case kKvAbsent:
      out = fallback;
      return ZELCOR_OK;
    case kKvRead:
      return store_size(value, key, caller, out);
    default:
      log_printf(ZELCOR_LOG_ERROR, "%s: \"%s\" has wrong type", caller, key);
      return ZELCOR_ERR_GGUF_LOAD;
  }
}

int read_one(const gguf_context* ctx, const HParamKey& k, const char* caller) {
  switch (k.kind) {
    case HParamKind::Size:
      return read_size(ctx, k.key, caller, *static_cast<int32_t*>(k.field));
    case HParamKind::Count:
      return read_count(ctx, k.key, caller, *static_cast<int32_t*>(k.field));
    case HParamKind::F32:
      return kv_require_f32(ctx, k.key, caller, *static_cast<float*>(k.field));
    case HParamKind::Str:
      return kv_require_str(ctx, k.key, caller, *static_cast<std::string*>(k.field));
    case HParamKind::OptBool:
      return kv_optional_bool(ctx, k.key, caller, k.bool_default, *static_cast<bool*>(k.field));
    case HParamKind::OptStr:
      return kv_optional_str(ctx, k.key, caller, k.str_default, *static_cast<std::string*>(k.field));
    case HParamKind::OptSize:
      return read_optional_size(ctx, k.key, caller, k.size_default, *static_cast<int32_t*>(k.field));
  }
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace

int read_hparam_table(const gguf_context* ctx, std::span<const HParamKey> keys, const char* caller) {
  for (const HParamKey& k : keys) {
    if (int status = read_one(ctx, k, caller)) return status;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
