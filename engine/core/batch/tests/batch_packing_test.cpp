#include "core/batch/batch_packing.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <gtest/gtest.h>

#include <vector>

#include "testkit/cpu_backend.h"

namespace zelcor {
namespace {

TEST(PackBatchFeaturesTest, PadsEachUtteranceRowToTheBatchLength) {
  // Utterance 0: 2 rows of 3 frames; utterance 1: 2 rows of 1 frame; T = 4.
  const std::vector<std::vector<float>> features = {{1, 2, 3, 4, 5, 6}, {7, 8}};
  const std::vector<int32_t> frames = {3, 1};
  std::vector<float> out(3, 9.0f);
  pack_batch_features(out, features, frames, 2, 4);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0, 7, 0, 0, 0, 8, 0, 0, 0}));

  // Frames beyond the batch length are cut, not written past the block.
  const std::vector<std::vector<float>> longer = {{1, 2, 3, 4, 5, 6}};
  const std::vector<int32_t> three = {3};
  pack_batch_features(out, longer, three, 2, 2);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 4, 5}));
}

TEST(FrameMaskTest, MarksValidFramesPerUtterance) {
  ggml_init_params params{2 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* mask = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
  ggml_backend_t cpu = zelcor::testkit::cpu_backend_init();
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, cpu);
  const std::vector<int32_t> frames = {4, 1, 0};
  std::vector<float> got(12);

  set_additive_pad_mask(mask, frames, 4, 3);
  ggml_backend_tensor_get(mask, got.data(), 0, got.size() * sizeof(float));
  const float c = -1e30f;
  EXPECT_EQ(got, (std::vector<float>{0, 0, 0, 0, 0, c, c, c, c, c, c, c}));

  set_valid_frame_mask(mask, frames, 4, 3);
  ggml_backend_tensor_get(mask, got.data(), 0, got.size() * sizeof(float));
  EXPECT_EQ(got, (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  set_valid_frame_mask(nullptr, frames, 4, 3);
  ggml_backend_buffer_free(buffer);
  ggml_backend_free(cpu);
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
