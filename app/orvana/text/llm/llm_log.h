#pragma once

#include "core/log.h"

namespace quorvel::orvana::text::llm {

inline constexpr core::log::Logger kLlmLog{"quorvel_lib::orvana::text::llm"};

}  // namespace quorvel::orvana::text::llm
