#include "core/lm/gate_up_packing.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "testkit/cpu_backend.h"
#include "zelcor.h"

namespace {

using zelcor::lm_test::g_log_lines;
using zelcor::lm_test::record_log_line;

class GateUpPackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_lines.clear();
    zelcor_log_set(&record_log_line, nullptr);
    backend_ = zelcor::testkit::cpu_backend_init();
    ctx_ = ggml_init({8 * ggml_tensor_overhead(), nullptr, true});
  }
  void TearDown() override {
    holder_.release();
    if (buffer_ != nullptr) ggml_backend_buffer_free(buffer_);
    ggml_free(ctx_);
    ggml_backend_free(backend_);
    zelcor_log_set(nullptr, nullptr);
  }
  ggml_tensor* weight(ggml_type type) { return ggml_new_tensor_2d(ctx_, type, 32, 3); }
  void allocate() { buffer_ = ggml_backend_alloc_ctx_tensors(ctx_, backend_); }

  ggml_backend_t backend_ = nullptr;
  ggml_context* ctx_ = nullptr;
  ggml_backend_buffer_t buffer_ = nullptr;
  zelcor::GraphCtx holder_;
};

TEST_F(GateUpPackingTest, PackedBytesAreGateThenUpInOneWeightsBuffer) {
  ggml_tensor* gate[2] = {weight(GGML_TYPE_F16), weight(GGML_TYPE_F32)};
  ggml_tensor* up[2] = {weight(GGML_TYPE_F16), weight(GGML_TYPE_F32)};
  allocate();
  std::vector<std::vector<uint8_t>> expected(2);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> g(ggml_nbytes(gate[i])), u(ggml_nbytes(up[i]));
    for (size_t b = 0; b < g.size(); ++b) g[b] = static_cast<uint8_t>(b * 7 + i);
    for (size_t b = 0; b < u.size(); ++b) u[b] = static_cast<uint8_t>(b * 13 + 100 + i);
    ggml_backend_tensor_set(gate[i], g.data(), 0, g.size());
    ggml_backend_tensor_set(up[i], u.data(), 0, u.size());
    expected[i] = g;
    expected[i].insert(expected[i].end(), u.begin(), u.end());
  }
  ggml_tensor* packed[2] = {nullptr, nullptr};
  ASSERT_EQ(
      zelcor::pack_gate_up(backend_, 32, 3, {{gate[0], up[0], &packed[0]}, {gate[1], up[1], &packed[1]}},
                           holder_, "arch"),
      ZELCOR_OK);
  EXPECT_EQ(ggml_backend_buffer_get_usage(holder_.buffer), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(packed[i], nullptr);
    EXPECT_EQ(packed[i]->type, gate[i]->type);
    EXPECT_EQ(packed[i]->ne[0], 32);
    EXPECT_EQ(packed[i]->ne[1], 6);
    std::vector<uint8_t> got(ggml_nbytes(packed[i]));
    ggml_backend_tensor_get(packed[i], got.data(), 0, got.size());
    EXPECT_EQ(got, expected[i]) << i;
  }
}

TEST_F(GateUpPackingTest, RefusedEntriesStopBeforeAllocating) {
  ggml_tensor* f16 = weight(GGML_TYPE_F16);
  ggml_tensor* q8 = weight(GGML_TYPE_Q8_0);
  ggml_tensor* small = ggml_new_tensor_2d(ctx_, GGML_TYPE_F16, 32, 2);
  allocate();
  ggml_tensor* packed = nullptr;
  struct Case {
    std::vector<zelcor::GateUpEntry> entries;
    int32_t hidden;
    zelcor_status status;
    std::string line;
    bool allocated;
  };
  const std::vector<Case> cases{
      {{{f16, q8, &packed}},
       32,
       ZELCOR_ERR_GGUF_LOAD,
       "arch: pack_gate_up entry 0 gate/up type mismatch (1 vs 8)",
       false},
      {{{f16, f16, &packed}, {f16, nullptr, &packed}},
       32,
       ZELCOR_ERR_INVALID_ARGUMENT,
       "arch: pack_gate_up entry 1 has null member",
       false},
      {{},
       32,
       ZELCOR_ERR_INVALID_ARGUMENT,
       "arch: pack_gate_up invalid args (hidden=32 intermediate=3 n=0)",
       false},
      {{{f16, f16, &packed}},
       0,
       ZELCOR_ERR_INVALID_ARGUMENT,
       "arch: pack_gate_up invalid args (hidden=0 intermediate=3 n=1)",
       false},
      {{{f16, small, &packed}},
       32,
       ZELCOR_ERR_GGUF_LOAD,
       "arch: pack_gate_up size mismatch (384 vs 192 + 128)",
       true},
  };
  for (const Case& c : cases) {
    g_log_lines.clear();
    holder_.release();
    EXPECT_EQ(zelcor::pack_gate_up(backend_, c.hidden, 3, c.entries, holder_, "arch"), c.status) << c.line;
    EXPECT_EQ(g_log_lines, std::vector<std::string>{c.line});
    EXPECT_EQ(holder_.buffer != nullptr, c.allocated) << c.line;
  }
}

}  // namespace
