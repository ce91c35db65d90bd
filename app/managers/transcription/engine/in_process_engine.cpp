#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::managers::transcription {

std::string_view accelerator_name(OnnxAccelerator accelerator) {
  switch (accelerator) {
    case OnnxAccelerator::Auto:
      return "auto";
    case OnnxAccelerator::Cpu:
      return "cpu";
    case OnnxAccelerator::Cuda:
      return "cuda";
    case OnnxAccelerator::DirectMl:
      return "directml";
    case OnnxAccelerator::Rocm:
      return "rocm";
    case OnnxAccelerator::CoreMl:
      return "coreml";
    case OnnxAccelerator::WebGpu:
      return "webgpu";
  }
  return "auto";
}

}  // namespace quorvel::managers::transcription
