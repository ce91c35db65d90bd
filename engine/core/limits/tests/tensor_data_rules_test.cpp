#include "core/limits/tensor_data_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gguf.h>

#include "support/temp_folder.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

testkit::GgufFixture three_tensors() {
  testkit::GgufFixture f;
  f.set_str("general.architecture", "x")
      .add_tensor("first", GGML_TYPE_F32, {8}, std::vector<float>(8, 1.0f))
      .add_tensor("second", GGML_TYPE_F32, {16, 2}, std::vector<float>(32, 2.0f))
      .add_tensor("third", GGML_TYPE_F32, {4}, std::vector<float>(4, 3.0f));
  return f;
}

testkit::GgufPtr open(const std::string& path) {
  gguf_init_params params{true, nullptr};
  return testkit::GgufPtr(gguf_init_from_file(path.c_str(), params));
}

TEST(TensorDataRules, AWholeFilePassesAndACutOneNamesTheFirstTensorItCannotHold) {
  const testkit::GgufFixture f = three_tensors();
  const std::string whole = ::quorvel::test_support::process_temp_path("zelcor_limits_") + "whole.gguf";
  const std::string cut = ::quorvel::test_support::process_temp_path("zelcor_limits_") + "cut.gguf";
  f.write(whole);
  f.write_truncated(cut, "second", 20);
  testkit::LogCapture log;
  const testkit::GgufPtr whole_ctx = open(whole);
  const testkit::GgufPtr cut_ctx = open(cut);
  ASSERT_NE(whole_ctx, nullptr);
  ASSERT_NE(cut_ctx, nullptr) << "ggml reads a directory without its data";
  EXPECT_EQ(require_tensor_data_in_file(whole_ctx.get(), whole.c_str(), "arch"), ZELCOR_OK);
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(require_tensor_data_in_file(cut_ctx.get(), cut.c_str(), "arch"), ZELCOR_ERR_GGUF_LOAD);
  const size_t data = gguf_get_data_offset(cut_ctx.get());
  const size_t second_end = data + gguf_get_tensor_offset(cut_ctx.get(), 1) + 128;
  const size_t cut_size = data + gguf_get_tensor_offset(cut_ctx.get(), 1) + 20;
  EXPECT_THAT(log.lines(), ElementsAre("arch: short read for tensor \"second\" (its data would end at byte " +
                                       std::to_string(second_end) + " of a file of " +
                                       std::to_string(cut_size) + " bytes)"));
}

// The bytes of the directory's tensors, their padding between them left out; a file without tensors
// has none.
TEST(TensorDataRules, TheTensorBytesAreTheSumOfTheDirectorysSizes) {
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_limits_") + "sizes.gguf";
  three_tensors().write(path);
  const testkit::GgufPtr ctx = open(path);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(file_tensor_bytes(ctx.get()), (8 + 32 + 4) * 4);
  testkit::GgufFixture empty;
  empty.set_str("general.architecture", "x");
  empty.write(path);
  const testkit::GgufPtr none = open(path);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(file_tensor_bytes(none.get()), 0);
}

}  // namespace
}  // namespace zelcor
