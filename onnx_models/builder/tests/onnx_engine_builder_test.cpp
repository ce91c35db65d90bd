#include "builder/onnx_engine_builder.h"

#include <gtest/gtest.h>

#include "frame/accelerator.h"

namespace quorvel::onnx {
namespace {

using managers::transcription::OnnxAccelerator;

TEST(OnnxEngineBuilder, PassesEveryAcceleratorValueToTheSessions) {
  const std::pair<OnnxAccelerator, std::string_view> cases[] = {
      {OnnxAccelerator::Cpu, "cpu"},       {OnnxAccelerator::Cuda, "cuda"},     {OnnxAccelerator::DirectMl, "directml"},
      {OnnxAccelerator::Rocm, "rocm"},     {OnnxAccelerator::CoreMl, "coreml"}, {OnnxAccelerator::WebGpu, "webgpu"},
      {OnnxAccelerator::Auto, "auto"},
  };
  OnnxEngineBuilder builder;
  for (const auto& [accelerator, name] : cases) {
    builder.set_accelerator(accelerator);
    EXPECT_EQ(accelerator_display_name(get_ort_accelerator()), name);
    EXPECT_EQ(managers::transcription::accelerator_name(accelerator), name);
  }
}

TEST(OnnxEngineBuilder, RefusesTheWorkerEngine) {
  OnnxEngineBuilder builder;
  const auto built = builder.build(catalog::EngineType::ZelcorEngine, "/models/x");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text, "config error: ZelcorEngine models run in the engine worker");
}

}  // namespace
}  // namespace quorvel::onnx
