#pragma once

#include "core/log.h"

namespace quorvel::onnx {

// Reading token lists and vocabularies.
inline constexpr core::log::Logger kTokensLog{"zelcor_wrap::decode::tokens"};

}  // namespace quorvel::onnx
