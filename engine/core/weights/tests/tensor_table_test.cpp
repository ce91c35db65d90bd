#include "core/weights/tensor_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/weights/tests/log_capture.h"

namespace zelcor {
namespace {

using weights_test::LogCapture;

// A kernel-1 convolution weight becomes the contiguous matrix its bytes are; any other kernel or type is
// refused as a shape or type mismatch and left as it was.
TEST(TensorTableTest, BindsAUnitKernelConvolutionWeightAsAMatrix) {
  ggml_init_params params{8 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* unit = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, 1, 48, 96);
  ggml_set_name(unit, "pw");
  const size_t bytes = ggml_nbytes(unit);
  ggml_set_name(ggml_new_tensor_3d(ctx, GGML_TYPE_F32, 3, 48, 96), "wide");
  ggml_set_name(ggml_new_tensor_3d(ctx, GGML_TYPE_Q8_0, 32, 48, 96), "quantised");

  ggml_tensor* bound = nullptr;
  ASSERT_TRUE(bind_unit_kernel_as_matrix(ctx, "pw", 48, 96, bound, "load"));
  EXPECT_EQ(bound, unit);
  EXPECT_EQ(ggml_n_dims(bound), 2);
  EXPECT_EQ(bound->ne[0], 48);
  EXPECT_EQ(bound->ne[1], 96);
  EXPECT_TRUE(ggml_is_contiguous(bound));
  EXPECT_EQ(ggml_nbytes(bound), bytes);

  for (const char* name : {"wide", "quantised", "missing"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    ggml_tensor* refused = unit;
    EXPECT_FALSE(bind_unit_kernel_as_matrix(ctx, name, 48, 96, refused, "load"));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
    if (ggml_tensor* t = ggml_get_tensor(ctx, name)) {
      EXPECT_EQ(ggml_n_dims(t), 3);
    }
  }
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
