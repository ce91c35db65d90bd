// Where F32 panels start in the panel buffer. Their packing and products use aligned vector moves
// (32 bytes on AVX2, 64 on AVX-512), and interleaved Q8_0 and Q4_0 matrices of ragged sizes share the
// buffer: 16 rows of 32, 48 of 96 (Q8_0) and 16 of 32 (Q4_0) end 32 bytes past a 64-byte boundary.
// Every module's rules are checked on any host, read from the module without running it, so an
// AVX-512 module whose buffer would misplace a panel fails here on an AVX2-only CPU too; the modules
// this CPU runs place, set and multiply the same matrices; and a load refuses, with its message, a
// panel moved off its boundary instead of letting the packing fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>

#include "core/weights/gguf_tensor_data.h"
#include "core/weights/panel_weights.h"
#include "core/weights/tests/log_capture.h"
#include "support/ci_prerequisite.h"
#include "support/temp_folder.h"
#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"
#include "testkit/panel_backend.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace {

using zelcor::testkit::seeded_values;

struct Matrix {
  ggml_type type;
  int64_t depth;
  int64_t rows;  // 0: the module's panel height, twice (a panel matrix on every module)
};

// Each ragged quantised matrix is followed by an F32 panel matrix.
const Matrix kBuffer[] = {
    {GGML_TYPE_Q8_0, 32, 16}, {GGML_TYPE_F32, 64, 0}, {GGML_TYPE_Q8_0, 96, 48},
    {GGML_TYPE_F32, 96, 0},   {GGML_TYPE_Q4_0, 32, 16}, {GGML_TYPE_F32, 32, 0},
};

int64_t rows_of(const Matrix& m, const ggml_cpu_f32_panel_rules& rules) {
  return m.rows > 0 ? m.rows : 2 * rules.panel_rows;
}

TEST(PanelAlignmentTest, EveryModulesBufferKeepsItsPanelsOnTheirVectorBoundary) {
  const std::vector<zelcor::testkit::ModulePanelRules> modules = zelcor::testkit::every_cpu_module_panel_rules();
  bool avx2_checked = false;
  bool avx512_checked = false;
  for (const zelcor::testkit::ModulePanelRules& module : modules) {
    SCOPED_TRACE(module.name);
    const ggml_cpu_f32_panel_rules& rules = module.rules;
    if (rules.panel_rows == 0) continue;  // a module without panels
    // Panels are two vectors high.
    EXPECT_EQ(static_cast<size_t>(rules.panel_rows) * sizeof(float), 2 * rules.vector_alignment);
    EXPECT_GT(rules.block_depth, 0);
    ASSERT_GT(rules.buffer_alignment, 0u);
    EXPECT_EQ(rules.buffer_alignment % rules.vector_alignment, 0u);
    avx2_checked |= rules.vector_alignment == 32;
    avx512_checked |= rules.vector_alignment == 64;
    // Offsets as the buffer's allocator gives them: each tensor's size padded to the buffer's alignment.
    size_t offset = 0;
    for (const Matrix& m : kBuffer) {
      const int64_t rows = rows_of(m, rules);
      if (m.type == GGML_TYPE_F32) {
        EXPECT_EQ(offset % rules.vector_alignment, 0u) << "an F32 panel matrix at byte " << offset;
      }
      offset += GGML_PAD(ggml_row_size(m.type, m.depth) * static_cast<size_t>(rows), rules.buffer_alignment);
    }
  }
  if (!avx2_checked || !avx512_checked)
    QUORVEL_MISSING_PREREQUISITE("the build's module folder lacks an AVX2 or an AVX-512 CPU module with panels");
}

void check_module(const zelcor::testkit::CpuModule& module, size_t widest_alignment) {
  const ggml_cpu_f32_panel_rules* rules = zelcor::testkit::cpu_module_panel_rules(module);
  ASSERT_NE(rules, nullptr);
  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, 2);
  ASSERT_NE(backend, nullptr);
  const int64_t columns = 7;
  ggml_init_params params{ggml_tensor_overhead() * 24 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  std::vector<ggml_tensor*> weights;
  std::vector<ggml_tensor*> inputs;
  std::vector<ggml_tensor*> outputs;
  ggml_cgraph* graph = ggml_new_graph(ctx);
  for (const Matrix& m : kBuffer) {
    weights.push_back(ggml_new_tensor_2d(ctx, m.type, m.depth, rows_of(m, *rules)));
    inputs.push_back(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, m.depth, columns));
    outputs.push_back(ggml_mul_mat(ctx, weights.back(), inputs.back()));
    ggml_build_forward_expand(graph, outputs.back());
  }
  ggml_backend_buffer_t panels = zelcor::alloc_panel_weights(backend, weights);
  ASSERT_NE(panels, nullptr);
  EXPECT_EQ(ggml_backend_buft_get_alignment(ggml_backend_buffer_get_type(panels)), rules->buffer_alignment);
  const auto* base = static_cast<const char*>(ggml_backend_buffer_get_base(panels));
  for (ggml_tensor* w : weights) {
    SCOPED_TRACE(std::string(ggml_type_name(w->type)) + " " + std::to_string(w->ne[1]) + "x" +
                 std::to_string(w->ne[0]));
    ASSERT_EQ(w->buffer, panels);
    const auto offset = static_cast<size_t>(static_cast<const char*>(w->data) - base);
    if (w->type == GGML_TYPE_F32) {
      // The buffer is the same on every module, so its panels suit the widest vectors too.
      EXPECT_EQ(offset % widest_alignment, 0u) << "at byte " << offset;
      EXPECT_EQ(zelcor::panel_data_alignment(w), rules->vector_alignment);
    } else {
      EXPECT_EQ(zelcor::panel_data_alignment(w), 1u);
    }
  }
  ggml_backend_buffer_t rest = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(rest, nullptr);
  for (size_t i = 0; i < weights.size(); ++i) {
    const ggml_tensor* w = weights[i];
    const std::vector<float> values = seeded_values(50 + i, static_cast<size_t>(ggml_nelements(w)));
    const std::vector<uint8_t> stored = zelcor::testkit::encode_tensor_data(w->type, values, w->ne[0]);
    ggml_backend_tensor_set(weights[i], stored.data(), 0, stored.size());
    const std::vector<float> x = seeded_values(70 + i, static_cast<size_t>(ggml_nelements(inputs[i])));
    ggml_backend_tensor_set(inputs[i], x.data(), 0, ggml_nbytes(inputs[i]));
  }
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  namespace ref = zelcor::testkit::ref;
  for (size_t i = 0; i < weights.size(); ++i) {
    const ggml_tensor* w = weights[i];
    if (w->type != GGML_TYPE_F32) continue;
    SCOPED_TRACE("F32 " + std::to_string(w->ne[1]) + "x" + std::to_string(w->ne[0]));
    std::vector<float> out(static_cast<size_t>(ggml_nelements(outputs[i])));
    ggml_backend_tensor_get(outputs[i], out.data(), 0, ggml_nbytes(outputs[i]));
    const ref::Vec expected =
        ref::project(ref::to_double(seeded_values(50 + i, static_cast<size_t>(ggml_nelements(w)))), w->ne[1],
                     ref::to_double(seeded_values(70 + i, static_cast<size_t>(ggml_nelements(inputs[i])))),
                     w->ne[0]);
    EXPECT_LT(ref::peak_scaled_error(out, expected), 1e-5);
  }
  ggml_backend_buffer_free(rest);
  ggml_backend_buffer_free(panels);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(PanelAlignmentTest, RaggedQuantisedMatricesBeforePanelsOnTheModulesHere) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  size_t widest = 0;
  for (const zelcor::testkit::ModulePanelRules& module : zelcor::testkit::every_cpu_module_panel_rules())
    widest = std::max(widest, module.rules.vector_alignment);
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    check_module(*module, widest);
  }
}

TEST(PanelAlignmentTest, ALoadRefusesAPanelOffItsVectorBoundary) {
  const std::vector<const zelcor::testkit::CpuModule*> modules = zelcor::testkit::panel_cpu_modules();
  if (modules.empty()) QUORVEL_MISSING_PREREQUISITE("no CPU module here holds F32 panels (they need AVX2)");
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_panel_alignment_") + "w.gguf";
  zelcor::testkit::GgufFixture f;
  f.set_str("general.architecture", "test").add_seeded_tensor("w", GGML_TYPE_F32, {64, 64}, 5);
  f.write(path);
  ggml_context* meta = nullptr;
  gguf_init_params init{true, &meta};
  gguf_context* gguf = gguf_init_from_file(path.c_str(), init);
  ASSERT_NE(gguf, nullptr);
  ggml_tensor* w = ggml_get_tensor(meta, "w");
  for (const zelcor::testkit::CpuModule* module : modules) {
    SCOPED_TRACE(module->name);
    ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(*module, 1);
    ASSERT_NE(backend, nullptr);
    ggml_init_params params{ggml_tensor_overhead(), nullptr, true};
    ggml_context* room = ggml_init(params);
    // A second matrix after it leaves room in the buffer to move w by half a vector.
    ggml_tensor* spare = ggml_new_tensor_2d(room, GGML_TYPE_F32, 64, 64);
    ggml_backend_buffer_t panels = zelcor::alloc_panel_weights(backend, {w, spare});
    ASSERT_NE(panels, nullptr);
    const size_t alignment = zelcor::panel_data_alignment(w);
    ASSERT_GT(alignment, 1u);
    w->data = static_cast<char*>(w->data) + alignment / 2;
    zelcor::weights_test::LogCapture log;
    EXPECT_EQ(zelcor::load_gguf_tensor_data(path.c_str(), gguf, meta, "test"), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_EQ(log.lines, std::vector<std::string>{"3 test: tensor \"w\" is held as panels at byte " +
                                                  std::to_string(alignment / 2) + " of its buffer, off the " +
                                                  std::to_string(alignment) +
                                                  "-byte boundary its CPU module's vector loads need"});
    w->data = nullptr;
    w->buffer = nullptr;
    w->extra = nullptr;
    ggml_backend_buffer_free(panels);
    ggml_free(room);
    ggml_backend_free(backend);
  }
  gguf_free(gguf);
  ggml_free(meta);
}

}  // namespace
