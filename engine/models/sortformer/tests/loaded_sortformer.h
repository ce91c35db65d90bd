#pragma once

#include <memory>
#include <string>

#include "fastconformer_reference.h"
#include "models/sortformer/sortformer_model.h"
#include "reference_head.h"
#include "sortformer_fixture.h"
#include "testkit/loaded_model.h"

// A Sortformer fixture loaded through the C interface.
namespace zelcor::sortformer::test {

struct LoadedSortformer {
  explicit LoadedSortformer(const fixture::SortformerFixtureSpec& spec, int n_threads = 1);

  const SortformerModel& model() const { return *static_cast<const SortformerModel*>(loaded->model); }
  SortformerSession& session() const { return *static_cast<SortformerSession*>(loaded->session); }
  zelcor_status status() const { return loaded->load_status; }

  std::unique_ptr<testkit::LoadedModel> loaded;
};

// The file's tensor values by name, read from a model's weights (dequantised).
TensorValues weight_values(ggml_context* weights);

// The reference sizes of a fixture's encoder and head.
conformer_test::ReferenceDims encoder_dims(const fixture::SortformerFixtureSpec& spec);
HeadDims head_dims(const fixture::SortformerFixtureSpec& spec);

// The double-precision probabilities [S, T'] of the whole network (encoder and head) of a loaded
// fixture over mel features of n_frames frames (time fastest); `frames` receives T'.
Vec reference_probs(const LoadedSortformer& m, const fixture::SortformerFixtureSpec& spec, const std::vector<float>& mel,
                    int64_t n_frames, int64_t* frames);

}  // namespace zelcor::sortformer::test
