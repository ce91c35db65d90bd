#include "voxtral_test_model.h"

#include <gtest/gtest.h>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"

namespace zelcor::voxtral::test {
VoxtralTestModel::VoxtralTestModel(const fixture::VoxtralFixture& fx) : loaded_(fx.file) {
  if (loaded_.load_status == ZELCOR_OK) {
    EXPECT_EQ(ensure_scheduler(session(), model(), "test"), ZELCOR_OK);
  }
}

ggml_context* VoxtralTestModel::fresh_ctx(size_t bytes) {
  EXPECT_TRUE(new_compute_ctx(session(), bytes));
  return session().scratch_ctx;
}

void VoxtralTestModel::allocate(ggml_cgraph* graph) {
  ggml_backend_sched_reset(session().scratch_sched);
  ASSERT_TRUE(ggml_backend_sched_alloc_graph(session().scratch_sched, graph));
}

void VoxtralTestModel::compute(ggml_cgraph* graph) {
  set_backend_n_threads(session().scratch_sched, 2);
  ASSERT_EQ(ggml_backend_sched_graph_compute(session().scratch_sched, graph), GGML_STATUS_SUCCESS);
}

zelcor_status voxtral_load_status(const testkit::GgufFixture& file) { return testkit::load_status_of(file); }

void set_input(ggml_tensor* t, const std::vector<float>& values) {
  ASSERT_EQ(values.size(), static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
}

std::vector<float> read_output(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, ggml_nbytes(t));
  return out;
}

}  // namespace zelcor::voxtral::test
