#include "core/weights/expect_tensor.h"

#include <string>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr size_t kTypeListLimit = 192;

std::string allowed_type_names(const ggml_type* types, size_t n_types) {
  std::string joined;
  for (size_t i = 0; i < n_types; ++i) {
    std::string next = (i == 0 ? "" : ",") + std::string(ggml_type_name(types[i]));
    if (joined.size() + next.size() >= kTypeListLimit) break;
    joined += next;
  }
  return joined;
}

}  // namespace

ggml_tensor* expect_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* expected_ne, size_t n_expected, const char* caller) {
  ggml_tensor* tensor = ctx != nullptr && name != nullptr ? ggml_get_tensor(ctx, name) : nullptr;
  if (tensor == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: missing tensor \"%s\"", caller, name != nullptr ? name : "");
    return nullptr;
  }
  bool allowed = false;
  for (size_t i = 0; i < n_types && !allowed; ++i) allowed = types[i] == tensor->type;
  if (!allowed) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" type mismatch: expected one of {%s}, got %s", caller, name,
               allowed_type_names(types, n_types).c_str(), ggml_type_name(tensor->type));
    return nullptr;
  }
  if (n_expected < 1 || n_expected > GGML_MAX_DIMS || expected_ne == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: bad expected_ne size %zu for \"%s\"", caller, n_expected, name);
    return nullptr;
  }
  for (size_t i = 0; i < n_expected; ++i) {
    if (tensor->ne[i] != expected_ne[i]) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" shape mismatch: expected ne[%zu]=%lld, got %lld", caller,
                 name, i, static_cast<long long>(expected_ne[i]), static_cast<long long>(tensor->ne[i]));
      return nullptr;
    }
  }
  for (size_t i = n_expected; i < GGML_MAX_DIMS; ++i) {
    if (tensor->ne[i] != 1) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" has unexpected non-1 ne[%zu]=%lld (rank too high)", caller,
                 name, i, static_cast<long long>(tensor->ne[i]));
      return nullptr;
    }
  }
  return tensor;
}

}  // namespace zelcor
