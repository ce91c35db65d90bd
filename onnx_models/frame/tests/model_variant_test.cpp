#include "frame/model_variant.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

struct VariantCase {
  const char* label;
  std::vector<std::string> files;
  Quantization quantization;
  std::string expected_file;
  std::vector<std::string> infos;     // with {dir} for the folder
  std::vector<std::string> warnings;
};

std::string with_folder(std::string text, const fs::path& folder) {
  const std::string mark = "{dir}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), folder.string());
  }
  return text;
}

TEST(ResolveModelVariant, PicksTheVariantOrFallsBackWithAWarning) {
  const VariantCase cases[] = {
      {"only plain file", {"model.onnx"}, Quantization::Int8, "model.onnx", {},
       {"int8 model not found at {dir}/model.int8.onnx, falling back to model.onnx"}},
      {"no file at all", {}, Quantization::Int8, "model.onnx", {},
       {"int8 model not found at {dir}/model.int8.onnx, falling back to model.onnx"}},
      {"int8 present", {"model.int8.onnx", "model.onnx"}, Quantization::Int8, "model.int8.onnx",
       {"Loading int8 model: {dir}/model.int8.onnx"}, {}},
      {"fp16 present", {"model.fp16.onnx"}, Quantization::Fp16, "model.fp16.onnx",
       {"Loading fp16 model: {dir}/model.fp16.onnx"}, {}},
      {"int4 missing", {"model.int8.onnx"}, Quantization::Int4, "model.onnx", {},
       {"int4 model not found at {dir}/model.int4.onnx, falling back to model.onnx"}},
      {"full precision, file missing", {"model.int8.onnx"}, Quantization::Full, "model.onnx", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempFolder folder;
    for (const auto& file : c.files) std::ofstream(folder.path() / file) << "x";
    auto capture = std::make_shared<core::log::CapturingSink>();
    fs::path resolved;
    {
      core::log::ScopedSink attached(capture);
      resolved = resolve_model_variant(folder.path(), "model", c.quantization);
    }
    EXPECT_EQ(resolved, folder.path() / c.expected_file);
    std::vector<std::string> infos, warnings;
    for (const auto& text : c.infos) infos.push_back(with_folder(text, folder.path()));
    for (const auto& text : c.warnings) warnings.push_back(with_folder(text, folder.path()));
    EXPECT_EQ(capture->messages(Level::Info), infos);
    EXPECT_EQ(capture->messages(Level::Warn), warnings);
  }
}

}  // namespace
}  // namespace quorvel::onnx
