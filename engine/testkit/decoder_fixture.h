#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/lm/decoder_weights.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_decoder.h"

// Decoder weights for audio-language model fixtures: seeded random language models and the
// writer that adds one to a fixture under the core's decoder tensor names.
namespace zelcor::testkit {

// A random language model of the given shape: norms near 1, the optional per-head q and k norms
// on every layer when `qk_norm`, and an output matrix of its own when `untied_head`.
ref::LmRef seeded_lm(const ref::DecoderDims& dims, int64_t vocab, uint64_t seed, bool qk_norm,
                     bool untied_head);

// Adds the model's tensors with the names bind_decoder_tensors reads under `naming` (gate and up
// split from the packed rows; dec.output.weight only for an untied head), the matrices stored as
// `matrix_type` and the norms as F32; the names in `omit` are left out, for a test to add its own.
// `lm` is updated to the values the file holds, so that references computed from it see the same
// rounding as the engine.
void add_decoder_tensors(GgufFixture& fixture, ref::LmRef& lm, const ref::DecoderDims& dims,
                         const DecoderNaming& naming, ggml_type matrix_type,
                         const std::set<std::string>& omit = {});

// The decoder of a chat-template audio-language fixture, with per-head q and k norms and a tied
// head: seeded from `seed`, or the successor decoder of `script` (testkit/successor_decoder.h) when
// that is not empty. Its tensors are added as add_decoder_tensors adds them; returns the model as
// the file stores it.
ref::LmRef add_qk_norm_decoder(GgufFixture& fixture, const ref::DecoderDims& dims, int64_t vocab,
                               const std::vector<int32_t>& script, uint64_t seed, const DecoderNaming& naming,
                               ggml_type matrix_type, const std::set<std::string>& omit);

}  // namespace zelcor::testkit
