#include "core/limits/tensor_type_rules.h"

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

bool row_lookup_type_supported(ggml_type type) {
  switch (type) {
    case GGML_TYPE_F32:
    case GGML_TYPE_F16:
    case GGML_TYPE_BF16:
    case GGML_TYPE_Q4_0:
    case GGML_TYPE_Q4_1:
    case GGML_TYPE_Q5_0:
    case GGML_TYPE_Q5_1:
    case GGML_TYPE_Q8_0:
    case GGML_TYPE_Q4_K:
    case GGML_TYPE_Q5_K:
    case GGML_TYPE_Q6_K:
      return true;
    default:
      return false;
  }
}

int require_row_lookup_type(const char* caller, const ggml_tensor* table) {
  if (table != nullptr && row_lookup_type_supported(table->type)) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: %s is %s, which rows cannot be looked up in", caller,
             table != nullptr ? table->name : "(missing table)",
             table != nullptr ? ggml_type_name(table->type) : "nothing");
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor
