#include "core/sanm/sanm_stack_dump.h"

#include <ggml.h>

#include <utility>

#include "core/backend/tensor_dump.h"

namespace zelcor::sanm {

void dump_sanm_stack_taps(const SanmStackTaps& taps) {
  if (!debug_dump_enabled()) return;
  const std::pair<const ggml_tensor*, const char*> stages[] = {
      {taps.first, "encoder.encoders0.0"},      {taps.layer0, "encoder.encoders.0"},
      {taps.mid, "encoder.encoders.mid"},       {taps.last, "encoder.encoders.last"},
      {taps.after_norm, "encoder.after_norm"},  {taps.tp0, "encoder.tp_encoders.0"},
      {taps.tp_mid, "encoder.tp_encoders.mid"}, {taps.tp_last, "encoder.tp_encoders.last"},
      {taps.tp_norm, "encoder.tp_norm"},
  };
  for (const auto& [tap, stage] : stages) {
    if (tap != nullptr) dump_tensor(ggml_get_name(tap), tap, stage);
  }
}

}  // namespace zelcor::sanm
