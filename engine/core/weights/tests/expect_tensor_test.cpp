#include "core/weights/expect_tensor.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/weights/tests/log_capture.h"

namespace zelcor {
namespace {

using weights_test::LogCapture;

struct ExpectCase {
  const char* label;
  const char* name;
  std::vector<ggml_type> types;
  std::vector<int64_t> ne;
  const char* message;  // NULL: accepted
};

TEST(ExpectTensorTest, ChecksPresenceTypeAndShapeInOrder) {
  ggml_init_params params{16 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_set_name(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 384, 80), "enc.w");

  const std::vector<ExpectCase> cases = {
      {"exact", "enc.w", {GGML_TYPE_F32}, {384, 80}, nullptr},
      {"trailing 1", "enc.w", {GGML_TYPE_F32}, {384, 80, 1}, nullptr},
      {"second type allowed", "enc.w", {GGML_TYPE_F16, GGML_TYPE_F32}, {384, 80, 1, 1}, nullptr},
      {"rank too high", "enc.w", {GGML_TYPE_F32}, {384},
       "3 load: tensor \"enc.w\" has unexpected non-1 ne[1]=80 (rank too high)"},
      {"shape", "enc.w", {GGML_TYPE_F32}, {384, 81},
       "3 load: tensor \"enc.w\" shape mismatch: expected ne[1]=81, got 80"},
      {"first dim", "enc.w", {GGML_TYPE_F32}, {80, 384},
       "3 load: tensor \"enc.w\" shape mismatch: expected ne[0]=80, got 384"},
      {"type", "enc.w", {GGML_TYPE_F16, GGML_TYPE_Q8_0}, {384, 80},
       "3 load: tensor \"enc.w\" type mismatch: expected one of {f16,q8_0}, got f32"},
      {"missing", "dec.w", {GGML_TYPE_F32}, {384, 80}, "3 load: missing tensor \"dec.w\""},
      {"no dims", "enc.w", {GGML_TYPE_F32}, {}, "3 load: bad expected_ne size 0 for \"enc.w\""},
      {"five dims", "enc.w", {GGML_TYPE_F32}, {384, 80, 1, 1, 1}, "3 load: bad expected_ne size 5 for \"enc.w\""},
  };
  for (const ExpectCase& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    ggml_tensor* t = expect_tensor(ctx, c.name, c.types.data(), c.types.size(), c.ne.data(), c.ne.size(), "load");
    if (c.message == nullptr) {
      EXPECT_EQ(t, ggml_get_tensor(ctx, "enc.w"));
      EXPECT_TRUE(log.lines.empty()) << log.all();
    } else {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(log.lines, std::vector<std::string>{c.message});
    }
  }
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
