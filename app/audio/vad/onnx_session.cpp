#include "audio/vad/onnx_session.h"

#include "frame/ort_env.h"

namespace quorvel::audio {

VadResult<std::shared_ptr<Ort::Session>> open_vad_session(const std::filesystem::path& model) {
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    return std::make_shared<Ort::Session>(onnx::shared_ort_env(), model.c_str(), options);
  } catch (const Ort::Exception& e) {
    return VadError{e.what()};
  }
}

const Ort::MemoryInfo& vad_cpu_memory() {
  static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return memory;
}

}  // namespace quorvel::audio
