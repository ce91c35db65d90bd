#pragma once

#include <cstdint>
#include <vector>

#include "granite_nar_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

// The Granite NAR networks in double precision, written from their description with plain loops over
// the fixture's stored weights, and the loaded fixture the tests run.
namespace zelcor::granite_nar::test {

using Vec = std::vector<double>;
using Rows = std::vector<Vec>;  // [frame][channel]

struct EncoderRef {
  Rows captures;     // T rows of hidden x captured layers
  Vec blank_probs;   // the middle head's blank probability per frame
  Rows bpe_logits;   // T rows of bpe_output_dim
};

// The encoder over T rows of stacked features (input_dim values each).
EncoderRef reference_encoder(const fixture::GraniteNarFixtureSpec& spec, const std::vector<float>& features,
                             int64_t T);

// The projector over T rows of captures: windows x Q rows of llm_dim, window after window.
Rows reference_projector(const fixture::GraniteNarFixtureSpec& spec, const Rows& captures);

// The decoder's logits of the text slots after the audio rows.
Rows reference_slot_logits(const fixture::GraniteNarFixtureSpec& spec, const testkit::ref::LmRef& lm,
                           const Rows& audio, const std::vector<int32_t>& slots);

// Largest |got - want| / max(1, |want|) over rows laid out one after another; infinity when the sizes differ.
double worst_error(const std::vector<float>& got, const Rows& want);

// A fixture loaded through the C interface with one session, and the decoder it holds.
struct LoadedNar {
  explicit LoadedNar(const fixture::GraniteNarFixtureSpec& spec);
  fixture::GraniteNarFile file;
  testkit::LoadedModel loaded;
};

zelcor_status nar_load_status(const fixture::GraniteNarFixtureSpec& spec);

}  // namespace zelcor::granite_nar::test
