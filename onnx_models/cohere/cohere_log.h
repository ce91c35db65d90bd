#pragma once

#include "core/log.h"

namespace quorvel::onnx {

inline constexpr core::log::Logger kCohereLog{"zelcor_wrap::onnx::cohere"};

}  // namespace quorvel::onnx
