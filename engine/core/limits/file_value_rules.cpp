#include "core/limits/file_value_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "zelcor.h"

namespace zelcor {
namespace {

long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

int require_id(const char* caller, const char* key, int64_t id, int64_t rows) {
  if (id >= 0 && id < rows) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%lld is outside the table of %lld rows", caller, key, ll(id),
             ll(rows));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_ids(const char* caller, const char* key, std::span<const int32_t> ids, int64_t rows) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] >= 0 && ids[i] < rows) continue;
    log_printf(ZELCOR_LOG_ERROR, "%s: %s[%zu]=%d is outside the table of %lld rows", caller, key, i, ids[i],
               ll(rows));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int require_in_range(const char* caller, const char* key, int64_t value, int64_t lo, int64_t hi) {
  if (value >= lo && value <= hi) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%lld is not within %lld..%lld", caller, key, ll(value), ll(lo),
             ll(hi));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_width(const char* caller, const char* key, int64_t width, int64_t max) {
  return require_in_range(caller, key, width, 1, max);
}

int require_even(const char* caller, const char* key, int64_t width) {
  if (width % 2 == 0) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%lld is odd; rotated heads need an even width", caller, key,
             ll(width));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_layers(const char* caller, const char* key, int64_t layers, int64_t min) {
  return require_in_range(caller, key, layers, min, kMaxModelLayers);
}

int require_positive_finite(const char* caller, const char* key, float value) {
  if (std::isfinite(value) && value > 0.0f) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%g is not a finite number above zero", caller, key,
             static_cast<double>(value));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_finite(const char* caller, const char* key, float value) {
  if (std::isfinite(value)) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%g is not a finite number", caller, key, static_cast<double>(value));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_at_most(const char* caller, const char* key, int64_t value, int64_t cap, const char* bound) {
  if (value <= cap) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s=%lld is more than %s (%lld)", caller, key, ll(value), bound, ll(cap));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_product_at_most(const char* caller, const char* what, std::initializer_list<int64_t> terms,
                            int64_t cap, int64_t& out) {
  int64_t product = 0;
  if (checked_product(terms, product) && product <= cap) {
    out = product;
    return ZELCOR_OK;
  }
  std::string factors;
  for (int64_t t : terms) factors += (factors.empty() ? "" : " x ") + std::to_string(t);
  log_printf(ZELCOR_LOG_ERROR, "%s: %s (%s) is more than %lld", caller, what, factors.c_str(), ll(cap));
  return ZELCOR_ERR_GGUF_LOAD;
}

int require_run_bytes_within_file(const char* caller, const char* key, int64_t value, const char* what,
                                  std::initializer_list<int64_t> terms, int64_t tensor_bytes) {
  int64_t allowed = 0;
  if (!checked_add(std::max<int64_t>(tensor_bytes, 0), kRunBytesFloor, allowed))
    allowed = std::numeric_limits<int64_t>::max();
  int64_t bytes = 0;
  const bool computed = checked_product(terms, bytes);
  if (computed && bytes <= allowed) return ZELCOR_OK;
  const bool negative = std::any_of(terms.begin(), terms.end(), [](int64_t t) { return t < 0; });
  const std::string size = computed   ? std::to_string(bytes) + " bytes"
                           : negative ? std::string("a negative size")
                                      : std::string("more bytes than 64 bits count");
  log_printf(ZELCOR_LOG_ERROR,
             "%s: %s=%lld makes %s of %s, more than the %lld bytes of the file's tensors and %lld allow",
             caller, key, ll(value), what, size.c_str(), ll(tensor_bytes), ll(kRunBytesFloor));
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor
