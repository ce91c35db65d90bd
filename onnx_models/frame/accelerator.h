#pragma once

// The process-wide execution-provider preference that every new ONNX session consults.

#include <cstdint>
#include <string_view>

namespace quorvel::onnx {

enum class Accelerator : std::uint8_t { Auto, Cpu, Cuda, DirectMl, Rocm, CoreMl, WebGpu };

// "auto", "cpu", "cuda", "directml", "rocm", "coreml", "webgpu".
std::string_view accelerator_display_name(Accelerator accelerator);

// Only sessions created afterwards are affected.
void set_ort_accelerator(Accelerator accelerator);
Accelerator get_ort_accelerator();

}  // namespace quorvel::onnx
