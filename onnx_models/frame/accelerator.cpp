#include "frame/accelerator.h"

#include <atomic>

namespace quorvel::onnx {

namespace {
std::atomic<Accelerator> g_accelerator{Accelerator::Auto};
}  // namespace

std::string_view accelerator_display_name(Accelerator accelerator) {
  switch (accelerator) {
    case Accelerator::Auto:
      return "auto";
    case Accelerator::Cpu:
      return "cpu";
    case Accelerator::Cuda:
      return "cuda";
    case Accelerator::DirectMl:
      return "directml";
    case Accelerator::Rocm:
      return "rocm";
    case Accelerator::CoreMl:
      return "coreml";
    case Accelerator::WebGpu:
      return "webgpu";
  }
  return "auto";
}

void set_ort_accelerator(Accelerator accelerator) { g_accelerator.store(accelerator, std::memory_order_relaxed); }

Accelerator get_ort_accelerator() { return g_accelerator.load(std::memory_order_relaxed); }

}  // namespace quorvel::onnx
