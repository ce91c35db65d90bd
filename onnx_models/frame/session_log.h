#pragma once

#include "core/log.h"

namespace quorvel::onnx {

// Opening onnxruntime sessions and choosing the model files they load.
inline constexpr core::log::Logger kSessionLog{"zelcor_wrap::onnx::session"};

}  // namespace quorvel::onnx
