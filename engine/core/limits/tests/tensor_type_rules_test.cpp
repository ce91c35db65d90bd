#include "core/limits/tensor_type_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testing::ElementsAre;

// Every type the rule accepts is looked up by the CPU backend: row 1 of a 2-row table of 256-wide
// rows comes back as ggml decodes its stored bytes.
TEST(TensorTypeRules, TheCpuBackendLooksUpRowsOfEveryAcceptedType) {
  ggml_backend_t backend = testkit::cpu_backend_init(1);
  ASSERT_NE(backend, nullptr);
  constexpr int64_t kWidth = 256;
  const std::vector<float> values = testkit::seeded_values(7, 2 * kWidth);
  int accepted = 0;
  for (int t = 0; t < GGML_TYPE_COUNT; ++t) {
    const auto type = static_cast<ggml_type>(t);
    if (!row_lookup_type_supported(type)) continue;
    ++accepted;
    SCOPED_TRACE(ggml_type_name(type));
    ggml_init_params params{64 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* table = ggml_new_tensor_2d(ctx, type, kWidth, 2);
    ggml_tensor* ids = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 1);
    ggml_tensor* rows = ggml_get_rows(ctx, table, ids);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, rows);
    ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
    ASSERT_NE(buffer, nullptr);
    std::vector<uint8_t> data(ggml_row_size(type, kWidth) * 2);
    if (ggml_is_quantized(type))
      ggml_quantize_chunk(type, values.data(), data.data(), 0, 2, kWidth, nullptr);
    else
      data = testkit::encode_tensor_data(type, values, kWidth);
    ggml_backend_tensor_set(table, data.data(), 0, data.size());
    const int32_t one = 1;
    ggml_backend_tensor_set(ids, &one, 0, sizeof one);
    ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
    std::vector<float> row(kWidth);
    ggml_backend_tensor_get(rows, row.data(), 0, sizeof(float) * kWidth);
    std::vector<float> stored(kWidth);
    const uint8_t* second_row = data.data() + ggml_row_size(type, kWidth);
    if (type == GGML_TYPE_F32)
      std::memcpy(stored.data(), second_row, sizeof(float) * kWidth);
    else
      ggml_get_type_traits(type)->to_float(second_row, stored.data(), kWidth);
    EXPECT_EQ(row, stored);
    ggml_backend_buffer_free(buffer);
    ggml_free(ctx);
  }
  EXPECT_EQ(accepted, 11);
  ggml_backend_free(backend);
}

TEST(TensorTypeRules, ATableOfAnotherTypeIsRefusedByName) {
  testkit::LogCapture log;
  ggml_init_params params{4 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* good = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 32, 4);
  ggml_tensor* bad = ggml_new_tensor_2d(ctx, GGML_TYPE_I16, 32, 4);
  ggml_set_name(bad, "dec.token_embd.weight");
  ggml_tensor* wide = ggml_new_tensor_2d(ctx, GGML_TYPE_F64, 32, 4);
  ggml_set_name(wide, "wide");
  EXPECT_EQ(require_row_lookup_type("arch", good), ZELCOR_OK);
  EXPECT_EQ(require_row_lookup_type("arch", bad), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(require_row_lookup_type("arch", wide), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(require_row_lookup_type("arch", nullptr), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_THAT(log.lines(),
              ElementsAre("arch: dec.token_embd.weight is i16, which rows cannot be looked up in",
                          "arch: wide is f64, which rows cannot be looked up in",
                          "arch: (missing table) is nothing, which rows cannot be looked up in"));
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
