// The stacked-frame projector against double-precision loops, with a frame count that is not a
// whole number of groups and two items.
#include "core/blocks/frame_projector.h"

#include <gtest/gtest.h>

#include "cpu_graph.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_ops.h"

namespace zelcor {
namespace {

namespace tref = testkit::ref;

TEST(StackedFrameProjector, StacksWholeGroupsAndDropsTheTail) {
  constexpr int64_t width = 4, group = 3, hidden = 5, out = 6, batch = 2;
  for (int64_t frames : {6, 8}) {
    SCOPED_TRACE(frames);
    const auto x = testkit::seeded_values(1, width * frames * batch);
    const auto w1 = testkit::seeded_values(2, width * group * hidden, 0.5f);
    const auto w2 = testkit::seeded_values(3, hidden * out, 0.5f);
    blocks_test::CpuGraph g;
    ggml_tensor* y = stacked_frame_projector(g.ctx(), g.tensor(GGML_TYPE_F32, {width, frames, batch}, x),
                                             group, g.tensor(GGML_TYPE_F32, {width * group, hidden}, w1),
                                             g.tensor(GGML_TYPE_F32, {hidden, out}, w2));
    const int64_t rows = frames / group;
    ASSERT_EQ(y->ne[0], out);
    ASSERT_EQ(y->ne[1], rows);
    ASSERT_EQ(y->ne[2], batch);
    const auto got = g.compute(y);
    for (int64_t b = 0; b < batch; ++b) {
      // Row r of item b is frames r x group .. r x group + group - 1, one after another.
      tref::Vec stacked;
      for (int64_t r = 0; r < rows; ++r) {
        const auto first = x.begin() + (b * frames + r * group) * width;
        stacked.insert(stacked.end(), first, first + group * width);
      }
      const tref::Vec h = tref::gelu_erf(tref::project(tref::to_double(w1), hidden, stacked, width * group));
      const tref::Vec want = tref::project(tref::to_double(w2), out, h, hidden);
      const std::vector<float> item(got.begin() + b * rows * out, got.begin() + (b + 1) * rows * out);
      EXPECT_LT(tref::max_relative_error(item, want, 1.0), 1e-5) << "item " << b;
    }
  }
}

}  // namespace
}  // namespace zelcor
