#pragma once

#include <onnxruntime_cxx_api.h>

namespace quorvel::onnx {

// The one onnxruntime environment of the process, shared by every session.
Ort::Env& shared_ort_env();

}  // namespace quorvel::onnx
