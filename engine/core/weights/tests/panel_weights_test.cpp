// Linear weights the CPU backend holds as panels of rows: only the 2-D matrices it takes (F32 ones,
// and quantised ones whose rows fill its interleave) move into the panel buffer; the F32 ones read back as
// the rows they were set from, and products of them give the same bits as the same products of an
// ordinary weight buffer, plain, with a bias row and SiLU (one fused product), and over a batch of
// activations, and agree with the double-precision product. Column counts leave partial groups, depths
// partial blocks; a product too narrow for the ordinary buffer's packed kernel agrees with it to rounding. Products of the 4-bit and 8-bit ones,
// held as interleaved blocks, agree with those of an ordinary buffer to rounding in the same three forms.
// Everything runs on every CPU module of the build that this machine can run and that holds panels,
// not only on the one ggml's registry keeps; their panels differ (16 rows and depth blocks of 1024 on
// AVX2, 32 and 3072 on AVX-512), so the cases take each module's own panel height and block depth.
#include "core/weights/panel_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "support/ci_prerequisite.h"
#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"
#include "testkit/panel_backend.h"
#include "testkit/reference_ops.h"

namespace {

using zelcor::testkit::seeded_values;

struct ProductCase {
  int64_t depth;
  int64_t rows;  // of the weight
  int64_t columns;
  int64_t batch;
  bool bias_silu;
  int threads;
  // The ordinary buffer runs the same product kernel, so the bits agree; below four columns it
  // runs another one, which sums in another order.
  bool same_kernel = true;
  ggml_type type = GGML_TYPE_F32;  // of the weight
};

std::string describe(const ProductCase& c) {
  return "depth=" + std::to_string(c.depth) + " rows=" + std::to_string(c.rows) +
         " columns=" + std::to_string(c.columns) + " batch=" + std::to_string(c.batch) +
         " bias_silu=" + std::to_string(c.bias_silu) + " threads=" + std::to_string(c.threads) +
         " type=" + ggml_type_name(c.type);
}

struct Product {
  std::vector<float> out;
  bool weight_in_panels = false;
};

// y = W x (+ b, then SiLU), with W in the panel buffer when `panels` is set.
Product product(const ProductCase& c, const zelcor::testkit::CpuModule& module, bool panels) {
  const std::vector<float> w = seeded_values(41, static_cast<size_t>(c.depth * c.rows));
  const std::vector<float> x = seeded_values(42, static_cast<size_t>(c.depth * c.columns * c.batch));
  const std::vector<float> b = seeded_values(43, static_cast<size_t>(c.rows));

  Product result;
  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return result;
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tw = ggml_new_tensor_2d(ctx, c.type, c.depth, c.rows);
  ggml_tensor* tx = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.depth, c.columns, c.batch);
  ggml_tensor* tb = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.rows);
  ggml_tensor* out = ggml_mul_mat(ctx, tw, tx);
  if (c.bias_silu) out = ggml_silu(ctx, ggml_add(ctx, out, tb));
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t panel_buffer = panels ? zelcor::alloc_panel_weights(backend, {tw}) : nullptr;
  result.weight_in_panels = panel_buffer != nullptr && tw->buffer == panel_buffer;
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  const std::vector<uint8_t> stored = zelcor::testkit::encode_tensor_data(c.type, w, c.depth);
  EXPECT_EQ(stored.size(), ggml_nbytes(tw));
  ggml_backend_tensor_set(tw, stored.data(), 0, ggml_nbytes(tw));
  ggml_backend_tensor_set(tx, x.data(), 0, ggml_nbytes(tx));
  ggml_backend_tensor_set(tb, b.data(), 0, ggml_nbytes(tb));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  result.out.resize(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, result.out.data(), 0, ggml_nbytes(out));
  ggml_backend_buffer_free(buffer);
  if (panel_buffer != nullptr) ggml_backend_buffer_free(panel_buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return result;
}

// The same product of the F32 weight in double precision.
zelcor::testkit::ref::Vec reference(const ProductCase& c) {
  namespace ref = zelcor::testkit::ref;
  const ref::Vec w = ref::to_double(seeded_values(41, static_cast<size_t>(c.depth * c.rows)));
  const ref::Vec x = ref::to_double(seeded_values(42, static_cast<size_t>(c.depth * c.columns * c.batch)));
  const ref::Vec y = ref::project(w, c.rows, x, c.depth);
  return c.bias_silu ? ref::silu(ref::plus(y, ref::to_double(seeded_values(43, static_cast<size_t>(c.rows))))) : y;
}

void check_placement(const zelcor::testkit::CpuModule& module) {
  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, 1);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 12, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* matrix = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 48, 96);
  ggml_tensor* quantised = ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_K, 256, 16);
  ggml_tensor* quantised_ragged = ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_K, 256, 12);  // rows fill no interleave
  ggml_tensor* eight_bit = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 16);
  ggml_tensor* eight_bit_ragged = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 12);
  ggml_tensor* ragged = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 48, 40);  // rows fill no whole panel set
  ggml_tensor* cube = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, 1, 48, 96);
  ggml_tensor* half = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 48, 96);
  ggml_tensor* row = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 96);
  ggml_backend_buffer_t panels =
      zelcor::alloc_panel_weights(backend, {matrix, ragged, cube, half, row, quantised, quantised_ragged, eight_bit,
                                            eight_bit_ragged, nullptr});
  ASSERT_NE(panels, nullptr);
  EXPECT_EQ(matrix->buffer, panels);
  EXPECT_EQ(quantised->buffer, panels);
  EXPECT_EQ(eight_bit->buffer, panels);
  EXPECT_EQ(ggml_backend_buffer_get_usage(panels), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  for (const ggml_tensor* left : {ragged, cube, half, row, quantised_ragged, eight_bit_ragged}) {
    EXPECT_EQ(left->data, nullptr) << ggml_n_dims(left) << "-D " << ggml_type_name(left->type);
  }

  ggml_backend_buffer_t rest = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(ragged->buffer, rest);
  EXPECT_TRUE(zelcor::held_as_panels(matrix));
  EXPECT_TRUE(zelcor::held_as_panels(quantised));
  EXPECT_TRUE(zelcor::held_as_panels(eight_bit));
  for (const ggml_tensor* left :
       {ragged, cube, half, row, quantised_ragged, eight_bit_ragged, static_cast<ggml_tensor*>(nullptr)}) {
    EXPECT_FALSE(zelcor::held_as_panels(left));
  }
  const std::vector<float> rows = seeded_values(44, static_cast<size_t>(ggml_nelements(matrix)));
  ggml_backend_tensor_set(matrix, rows.data(), 0, ggml_nbytes(matrix));
  std::vector<float> stored(rows.size());
  std::memcpy(stored.data(), matrix->data, ggml_nbytes(matrix));
  EXPECT_NE(stored, rows) << "the matrix is held as it was set, not as panels";
  std::vector<float> back(rows.size());
  ggml_backend_tensor_get(matrix, back.data(), 0, ggml_nbytes(matrix));
  EXPECT_EQ(back, rows);

  ggml_backend_buffer_free(rest);
  ggml_backend_buffer_free(panels);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(PanelWeightsTest, TakesOnlyTheMatricesTheProductReadsAsPanels) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    check_placement(*module);
  }
}

TEST(PanelWeightsTest, ProductsGiveTheBitsOfAnOrdinaryWeightBuffer) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    const ggml_cpu_f32_panel_rules* rules = zelcor::testkit::cpu_module_panel_rules(*module);
    ASSERT_NE(rules, nullptr);
    const int64_t block = rules->block_depth;
    // Row counts are multiples of 32, whole panels on every module, except the one placement case.
    const ProductCase cases[] = {
        {768, 96, 250, 1, true, 4},         // a linear layer with its bias and SiLU, fused
        {768, 64, 37, 1, false, 3},         // a plain product, a partial column group
        {1000, 32, 5, 1, true, 1},          // fewer columns than a group
        {block, 32, 19, 1, true, 1},        // one whole packed block of depth
        {block + 1, 32, 13, 1, false, 2},   // depth one step past a packed block
        {2 * block + 52, 32, 7, 1, true, 1},  // a partial third block
        {1024, 48, 19, 1, true, 1},         // 48 rows: three 16-row panels, but not whole 32-row ones
        {40, 128, 3, 1, false, 2, false},
        {48, 64, 9, 3, false, 2},  // a batch of activations against one weight
        {48, 64, 9, 2, true, 1},
    };
    for (const ProductCase& c : cases) {
      SCOPED_TRACE(describe(c));
      const Product ordinary = product(c, *module, false);
      const Product in_panels = product(c, *module, true);
      // A matrix is held as panels only when the module's panel height divides its rows; otherwise it
      // stays in the ordinary buffer, and its product is the ordinary one.
      ASSERT_EQ(in_panels.weight_in_panels, c.rows % rules->panel_rows == 0) << "panel height " << rules->panel_rows;
      ASSERT_EQ(in_panels.out.size(), ordinary.out.size());
      EXPECT_LT(zelcor::testkit::ref::peak_scaled_error(in_panels.out, reference(c)), 1e-5);
      if (c.same_kernel) {
        EXPECT_EQ(std::memcmp(in_panels.out.data(), ordinary.out.data(), ordinary.out.size() * sizeof(float)),
                  0);
      } else {
        for (size_t i = 0; i < ordinary.out.size(); ++i) {
          ASSERT_NEAR(in_panels.out[i], ordinary.out[i], 1e-5f * (1.0f + std::fabs(ordinary.out[i]))) << i;
        }
      }
    }
  }
}

TEST(PanelWeightsTest, QuantisedProductsAgreeWithAnOrdinaryWeightBuffer) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  // Both buffers quantise the activations alike; the kernels add the blocks' sums in other orders.
  const ProductCase cases[] = {
      {768, 64, 250, 1, true, 4, false, GGML_TYPE_Q4_K},   // a linear layer with its bias and SiLU
      {512, 32, 37, 1, false, 2, false, GGML_TYPE_Q4_K},   // a partial column group
      {256, 16, 9, 3, true, 1, false, GGML_TYPE_Q4_K},     // a batch of activations
      {768, 64, 250, 1, true, 3, false, GGML_TYPE_Q4_0},
      {96, 32, 5, 2, false, 1, false, GGML_TYPE_Q4_0},
      {768, 64, 250, 1, true, 4, false, GGML_TYPE_Q8_0},
      {96, 48, 5, 2, false, 1, false, GGML_TYPE_Q8_0},  // a last panel of sixteen rows without its pair
  };
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    for (const ProductCase& c : cases) {
      SCOPED_TRACE(describe(c));
      const Product ordinary = product(c, *module, false);
      const Product interleaved = product(c, *module, true);
      ASSERT_TRUE(interleaved.weight_in_panels);
      ASSERT_EQ(interleaved.out.size(), ordinary.out.size());
      for (size_t i = 0; i < ordinary.out.size(); ++i) {
        ASSERT_NEAR(interleaved.out[i], ordinary.out[i], 1e-4f * (1.0f + std::fabs(ordinary.out[i]))) << i;
      }
    }
  }
}

}  // namespace
