#include "frame/ort_env.h"

namespace quorvel::onnx {

Ort::Env& shared_ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quorvel");
  return env;
}

}  // namespace quorvel::onnx
