#pragma once

#include "core/log.h"

namespace quorvel::onnx {

inline constexpr core::log::Logger kMoonshineStreamingLog{"zelcor_wrap::onnx::moonshine::streaming"};

}  // namespace quorvel::onnx
