#pragma once

#include "core/log.h"

namespace quorvel::onnx {

inline constexpr core::log::Logger kCanaryLog{"zelcor_wrap::onnx::canary"};
inline constexpr core::log::Logger kCanaryDecoderLog{"zelcor_wrap::onnx::canary::decoder"};
// The vocabulary and the prompt tokens taken from it.
inline constexpr core::log::Logger kCanaryVocabLog{"zelcor_wrap::onnx::canary::vocab"};

}  // namespace quorvel::onnx
