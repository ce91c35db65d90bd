#include "core/limits/tensor_data_rules.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include <gguf.h>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "zelcor.h"

namespace zelcor {

int require_tensor_data_in_file(const gguf_context* ctx, const char* path, const char* caller) {
  if (ctx == nullptr || path == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: no tensor directory to check", caller);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(path, ec);
  if (ec) {
    log_printf(ZELCOR_LOG_ERROR, "%s: cannot tell the size of %s", caller, path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const auto size = static_cast<int64_t>(file_size);
  const auto data = static_cast<int64_t>(gguf_get_data_offset(ctx));
  for (int64_t i = 0; i < gguf_get_n_tensors(ctx); ++i) {
    int64_t end = 0;
    const bool fits = checked_sum({data, static_cast<int64_t>(gguf_get_tensor_offset(ctx, i)),
                                   static_cast<int64_t>(gguf_get_tensor_size(ctx, i))},
                                  end) &&
                      end <= size;
    if (fits) continue;
    log_printf(ZELCOR_LOG_ERROR,
               "%s: short read for tensor \"%s\" (its data would end at byte %lld of a file of %lld bytes)",
               caller, gguf_get_tensor_name(ctx, i), static_cast<long long>(end),
               static_cast<long long>(size));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int64_t file_tensor_bytes(const gguf_context* ctx) {
  int64_t total = 0;
  for (int64_t i = 0; ctx != nullptr && i < gguf_get_n_tensors(ctx); ++i) {
    if (!checked_add(total, static_cast<int64_t>(gguf_get_tensor_size(ctx, i)), total))
      return std::numeric_limits<int64_t>::max();
  }
  return total;
}

}  // namespace zelcor
