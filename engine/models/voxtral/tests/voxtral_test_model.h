#pragma once

#include <cstddef>
#include <vector>

#include "models/voxtral/voxtral_model.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// A Voxtral fixture loaded through the C interface, with one session whose scheduler runs graphs.
namespace zelcor::voxtral::test {

class VoxtralTestModel {
 public:
  explicit VoxtralTestModel(const fixture::VoxtralFixture& fx);

  zelcor_status load_status() const { return loaded_.load_status; }
  const VoxtralModel& model() const { return *static_cast<const VoxtralModel*>(loaded_.model); }
  VoxtralSession& session() { return *static_cast<VoxtralSession*>(loaded_.session); }
  zelcor_session* handle() { return loaded_.session; }

  // A fresh compute context of the session.
  ggml_context* fresh_ctx(size_t bytes = 32u << 20);
  void allocate(ggml_cgraph* graph);
  void compute(ggml_cgraph* graph);

 private:
  testkit::LoadedModel loaded_;
};

// Loads the file: the status.
zelcor_status voxtral_load_status(const testkit::GgufFixture& file);

void set_input(ggml_tensor* t, const std::vector<float>& values);
std::vector<float> read_output(const ggml_tensor* t);

}  // namespace zelcor::voxtral::test
