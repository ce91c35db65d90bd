#pragma once

#include "core/sanm/sanm_stack.h"

namespace zelcor::sanm {

// Dumps a computed stack's taps that are set, each under its tensor name, at the stages
// "encoder.encoders0.0" … "encoder.tp_norm"; nothing while dumping is off.
void dump_sanm_stack_taps(const SanmStackTaps& taps);

}  // namespace zelcor::sanm
