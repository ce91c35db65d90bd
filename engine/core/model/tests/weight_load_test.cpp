// The weight load every architecture shares: the bind step, placement, the data read, and the
// optional F32 tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/backend_modules.h"
#include "core/backend/guarded_free.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testkit::FixtureFile;
using testkit::GgufFixture;
using testkit::LogCapture;

GgufFixture two_tensors() {
  GgufFixture f;
  f.set_str("general.architecture", "stub");
  f.add_tensor("a.weight", GGML_TYPE_F32, {4}, {1.0f, 2.0f, 3.0f, 4.0f});
  f.add_tensor("frontend.window", GGML_TYPE_F32, {3}, {0.5f, 1.0f, 0.5f});
  return f;
}

// A model that frees what the load gave it.
struct LoadedWeights {
  LoadedWeights() { load_backend_modules(); }
  ~LoadedWeights() {
    if (ctx != nullptr) ggml_free(ctx);
    guarded_buffer_free(buffer);
  }
  zelcor_model model;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer* buffer = nullptr;
};

TEST(LoadModelWeights, BindsPlacesAndReadsTheData) {
  const FixtureFile file(two_tensors());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  LoadedWeights w;
  ggml_tensor* bound = nullptr;
  bool placed_before_alloc = false;
  WeightLoadSteps steps;
  steps.bind = [&](ggml_context* ctx) {
    bound = ggml_get_tensor(ctx, "a.weight");
    return bound != nullptr ? ZELCOR_OK : ZELCOR_ERR_GGUF_LOAD;
  };
  steps.placed = [&] { placed_before_alloc = w.model.backend != nullptr && w.buffer == nullptr; };
  zelcor_model_load_params params{};
  params.backend = ZELCOR_BACKEND_CPU;
  ASSERT_EQ(load_model_weights(header, &params, "stub", steps, w.model, &w.ctx, &w.buffer), ZELCOR_OK);
  EXPECT_TRUE(placed_before_alloc);
  ASSERT_NE(bound, nullptr);
  EXPECT_FALSE(w.model.backend_name.empty());
  EXPECT_EQ(ggml_backend_buffer_get_usage(w.buffer), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  std::vector<float> values(4);
  ggml_backend_tensor_get(bound, values.data(), 0, sizeof(float) * values.size());
  EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
}

TEST(LoadModelWeights, WithoutParamsPlacesAutomatically) {
  const FixtureFile file(two_tensors());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  LoadedWeights w;
  EXPECT_EQ(load_model_weights(header, nullptr, "stub", {}, w.model, &w.ctx, &w.buffer), ZELCOR_OK);
  EXPECT_NE(w.model.backend, nullptr);
  EXPECT_NE(w.buffer, nullptr);
}

TEST(LoadModelWeights, ABindRefusalStopsBeforePlacement) {
  const FixtureFile file(two_tensors());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  LoadedWeights w;
  WeightLoadSteps steps;
  steps.bind = [](ggml_context*) { return ZELCOR_ERR_GGUF_LOAD; };
  bool placed = false;
  steps.placed = [&] { placed = true; };
  EXPECT_EQ(load_model_weights(header, nullptr, "stub", steps, w.model, &w.ctx, &w.buffer),
            ZELCOR_ERR_GGUF_LOAD);
  EXPECT_FALSE(placed);
  EXPECT_EQ(w.model.backend, nullptr);
  EXPECT_NE(w.ctx, nullptr);  // the model frees it
  EXPECT_EQ(w.buffer, nullptr);
}

TEST(ReadOptionalF32Table, ReadAbsentOrRefused) {
  const FixtureFile file(two_tensors());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  std::vector<float> out{9.0f};
  EXPECT_EQ(read_optional_f32_table(header, "frontend.window", 3, "stub", out), ZELCOR_OK);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 1.0f, 0.5f}));
  EXPECT_EQ(read_optional_f32_table(header, "frontend.mel_filterbank", 6, "stub", out), ZELCOR_OK);
  EXPECT_TRUE(out.empty());
  LogCapture log;
  EXPECT_EQ(read_optional_f32_table(header, "frontend.window", 4, "stub", out), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(log.lines().empty());
}

}  // namespace
}  // namespace zelcor
