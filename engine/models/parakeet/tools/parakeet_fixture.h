#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/fastconformer_fixture.h"
#include "testkit/gguf_fixture.h"

// Small Parakeet model files for tests and by hand: every key and tensor of the architecture with
// deterministic weights and a SentencePiece-style vocabulary, for each head and attention style,
// optionally with prompts, speaker kernels and an embedded diarization network.
namespace zelcor::parakeet::fixture {

struct ParakeetFixtureSpec {
  std::string head = "tdt";        // "tdt", "rnnt" or "ctc"
  std::string style = "regular";   // "regular", "chunked_limited" or "chunked_limited_with_rc"
  std::string variant;             // stt.variant, written only when not empty
  uint32_t n_layers = 2;
  uint32_t d_model = 16;
  uint32_t n_heads = 2;
  uint32_t d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subsampling_channels = 4;
  uint32_t num_mels = 16;
  bool use_bias = true;
  std::string conv_norm_type = "batch_norm";
  uint32_t vocab = 12;  // pieces; the transducer's predictor vocabulary and the CTC width add the blank
  uint32_t pred_hidden = 16;
  uint32_t pred_n_layers = 1;
  uint32_t joint_hidden = 16;
  std::vector<int32_t> durations = {0, 1, 2, 3, 4};  // tdt
  uint32_t prompts = 0;                              // prompt conditioning when above 0
  bool speaker_kernels = false;                      // layer 0, with background kernels
  bool diarizer = false;                             // a diarization network under "sortformer."
  ggml_type quant = GGML_TYPE_F32;                   // matrices whose rows hold whole blocks
  ggml_type pointwise_type = GGML_TYPE_F32;          // conformer pointwise kernels
  bool causal_conv = false;             // conv_context (conv_kernel - 1, 0) instead of the symmetric default
  std::string normalize = "per_feature";  // stt.frontend.normalize
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;  // keys or tensors left out of the file
};

// The attention contexts each style is written with: regular -1/-1 (unlimited), chunked_limited
// 8/0 with the choices (8, 0), (8, 1), chunked_limited_with_rc 8/1 with one chunk menu each.
inline constexpr int32_t kChunkedLeft = 8;

std::vector<testkit::FixtureTensor> parakeet_fixture_tensors(const ParakeetFixtureSpec& spec);

testkit::GgufFixture make_parakeet_fixture(const ParakeetFixtureSpec& spec);

// The values of one tensor as written (before quantisation); empty when the fixture has none.
std::vector<float> fixture_tensor_values(const ParakeetFixtureSpec& spec, const std::string& name);

// The command line of the fixture tool:
//   --head tdt|rnnt|ctc --style regular|chunked_limited|chunked_limited_with_rc --layers N
//   --d-model N --heads N --mels N [--prompts N] [--spk-kernels] [--diarizer] [--quant q8_0|q4_0|q4_k|f16]
//   OUTPUT.gguf
// Fills `spec` and `output`; returns an empty text, or what is wrong with the arguments.
std::string parse_fixture_arguments(const std::vector<std::string>& args, ParakeetFixtureSpec& spec,
                                    std::string& output);

}  // namespace zelcor::parakeet::fixture
