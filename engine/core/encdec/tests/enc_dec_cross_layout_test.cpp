// The cross-attention cache's layout: frames stored by the projection's rows come back by head,
// each head's frames one run of memory, in the single and the batched cache and in F16.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/encdec/enc_dec_kv_cache.h"
#include "testkit/cpu_backend.h"

namespace zelcor {
namespace {

TEST(CrossCacheLayout, RowsStoredByFrameReadBackByHead) {
  struct Case {
    int32_t batch;
    ggml_type type;
    int32_t capacity;  // frames of room, at least t_enc
  };
  constexpr int64_t kHd = 3, kHeads = 4, kD = kHd * kHeads, kFrames = 5;
  constexpr int32_t kLayers = 2;
  for (const Case c : {Case{1, GGML_TYPE_F32, 5}, Case{1, GGML_TYPE_F32, 9}, Case{3, GGML_TYPE_F32, 5},
                       Case{2, GGML_TYPE_F16, 5}}) {
    SCOPED_TRACE("batch " + std::to_string(c.batch) + " " + ggml_type_name(c.type) + " capacity " +
                 std::to_string(c.capacity));
    ggml_backend_t backend = testkit::cpu_backend_init(1);
    ASSERT_NE(backend, nullptr);
    EncDecKvCache cache;
    const bool made = c.batch == 1
                          ? kv_cache_init_reserving(cache, backend, 4, kFrames, c.capacity, kD, kLayers, c.type, "test")
                          : kv_cache_init_batched(cache, backend, 4, kFrames, kD, kLayers, c.batch, c.type, "test");
    ASSERT_TRUE(made);

    ggml_init_params params{ggml_tensor_overhead() * 64 + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    std::vector<ggml_tensor*> rows, views;
    for (int32_t layer = 0; layer < kLayers; ++layer) {
      ggml_tensor* r = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, kD, kFrames, c.batch);
      ggml_set_input(r);
      rows.push_back(r);
      ggml_build_forward_expand(graph, store_cross_rows(ctx, r, cache.cross_k, kHeads, layer));
      ggml_tensor* view = cross_heads_view(ctx, cache.cross_k, kHd, kHeads, layer, kFrames, c.batch);
      EXPECT_EQ(view->nb[1], kHd * ggml_element_size(cache.cross_k)) << "a head's frames follow one another";
      views.push_back(ggml_cont(ctx, ggml_cast(ctx, view, GGML_TYPE_F32)));
      ggml_build_forward_expand(graph, views.back());
    }
    ggml_gallocr_t alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend));
    ASSERT_TRUE(ggml_gallocr_alloc_graph(alloc, graph));
    // distinct values for every layer, item, frame and row, all exact in F16
    auto value = [&](int32_t layer, int64_t b, int64_t frame, int64_t row) {
      return static_cast<float>(layer * 512 + b * 128 + frame * 16 + row);
    };
    for (int32_t layer = 0; layer < kLayers; ++layer) {
      std::vector<float> data(static_cast<size_t>(kD * kFrames * c.batch));
      for (int64_t b = 0; b < c.batch; ++b)
        for (int64_t t = 0; t < kFrames; ++t)
          for (int64_t i = 0; i < kD; ++i) data[static_cast<size_t>((b * kFrames + t) * kD + i)] = value(layer, b, t, i);
      ggml_backend_tensor_set(rows[static_cast<size_t>(layer)], data.data(), 0, data.size() * sizeof(float));
    }
    ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
    for (int32_t layer = 0; layer < kLayers; ++layer) {
      std::vector<float> got(static_cast<size_t>(kD * kFrames * c.batch));
      ggml_backend_tensor_get(views[static_cast<size_t>(layer)], got.data(), 0, got.size() * sizeof(float));
      int wrong = 0;
      for (int64_t b = 0; b < c.batch; ++b)
        for (int64_t h = 0; h < kHeads; ++h)
          for (int64_t t = 0; t < kFrames; ++t)
            for (int64_t i = 0; i < kHd; ++i) {
              const float want = value(layer, b, t, h * kHd + i);
              const float seen = got[static_cast<size_t>(((b * kHeads + h) * kFrames + t) * kHd + i)];
              if (seen != want && wrong++ < 5)
                ADD_FAILURE() << "layer " << layer << " item " << b << " head " << h << " frame " << t << " value "
                              << i << ": " << seen << " vs " << want;
            }
      EXPECT_EQ(wrong, 0);
    }
    ggml_gallocr_free(alloc);
    ggml_free(ctx);
    kv_cache_free(cache);
    ggml_backend_free(backend);
  }
}

}  // namespace
}  // namespace zelcor
