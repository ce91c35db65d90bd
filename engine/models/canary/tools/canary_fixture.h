#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small Canary model files for tests and tools: every key and tensor of the architecture with
// deterministic weights, and a SentencePiece vocabulary with two language sub-vocabularies.
namespace zelcor::canary::fixture {

// The vocabulary: "<unk>", the special pieces, "▁", the sub-vocabularies of "en" and "de" (the same
// pieces, each beginning with its own "<unk>"), then ordinary pieces.
inline constexpr uint32_t kVocabSize = 40;
inline constexpr int32_t kEosId = 1;
inline constexpr int32_t kStartOfTranscript = 2, kStartOfContext = 3, kEmoUndefined = 4;
inline constexpr int32_t kEn = 5, kDe = 6, kFr = 7;
inline constexpr int32_t kPnc = 8, kNoPnc = 9, kNoItn = 10, kNoTimestamp = 11, kNoDiarize = 12;
inline constexpr int32_t kTranscribe = 13, kTranslate = 14, kPad = 15, kWordStart = 16;
inline constexpr int32_t kEnOffset = 17, kDeOffset = 25, kLangSize = 8;
inline constexpr int32_t kFirstOrdinaryId = 33;  // "▁the", "▁cat", "s", "▁sat", "▁on", "▁mat", "."
std::vector<std::string> fixture_pieces();
// The tokens a position-scripted decoder can produce: eos, "<|pnc|>", "<pad>", "h", "i", "hi",
// "▁hi" of "en", and the ordinary pieces.
inline constexpr int32_t kScriptable[] = {kEosId, kPnc, kPad, 19, 20, 21, 22, 33, 34, 35, 36, 37, 38, 39};

// The special-id keys (the part after "stt.canary.special.") and their values in the fixture.
std::map<std::string, int32_t> default_special_ids();

struct CanaryFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subsampling_factor = 8;
  uint32_t subsampling_channels = 8;
  uint32_t pos_emb_max_len = 5000;
  uint32_t dec_n_layers = 2;
  uint32_t dec_d_model = 16;
  uint32_t dec_n_heads = 2;
  uint32_t dec_d_ff = 32;
  uint32_t max_position = 64;
  uint32_t vocab_size = kVocabSize;  // stt.canary.decoder.vocab_size and the decoder's tensors
  std::string activation = "relu";
  bool encoder_decoder_proj = false;  // writes the key and "enc.proj.*"
  std::string prompt_format = "canary2";
  bool single_sp = false;
  std::optional<std::vector<std::string>> lang_codes = std::vector<std::string>{"en", "de"};
  std::vector<int32_t> lang_offsets = {kEnOffset, kDeOffset};
  std::vector<int32_t> lang_sizes = {kLangSize, kLangSize};
  std::optional<std::vector<std::string>> general_languages = std::vector<std::string>{"en", "de", "fr"};
  std::optional<std::vector<std::string>> translation_pairs;
  // "stt.canary.special.<key>" values; the language tokens are "lang.<code>_id".
  std::map<std::string, int32_t> special = default_special_ids();
  std::set<std::string> u32_keys;  // special-id keys written as UINT32 rather than INT32
  std::string frontend_type = "mel";
  uint32_t num_mels = 128;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hann";
  std::string normalize = "per_feature";
  std::string pad_mode = "constant";      // written only when not empty
  std::string variant;                    // stt.variant, written only when not empty
  bool eos = true;                        // tokenizer.ggml.eos_token_id
  ggml_type matrix_type = GGML_TYPE_F32;  // linear weights (F32 where rows do not hold whole blocks)
  uint64_t seed = 1;
  float scale = 0.3f;
  float cross_gain = 1.0f;        // multiplies the cross-attention value and output weights
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with a wrong type
  // When not empty, the decoder is position-scripted: the k-th produced token is script[k]
  // whatever the audio, for a prompt of `script_prompt_length` tokens (attention and feed-forward
  // outputs are zero; each position's row points at the direction of its token, which only that
  // token's embedding and head rows share). Scripted tokens: kScriptable.
  std::vector<int32_t> script;
  int32_t script_prompt_length = 9;
};

testkit::GgufFixture make_canary_fixture(const CanaryFixtureSpec& spec);

// The values of one tensor of make_canary_fixture before storage (empty when the fixture has no such
// tensor), for references in tests.
std::vector<float> fixture_tensor_values(const CanaryFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::canary::fixture
