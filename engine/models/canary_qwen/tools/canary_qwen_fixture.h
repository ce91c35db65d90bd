#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/byte_bpe_vocab.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_decoder.h"

// Small Canary-Qwen model files for tests: every key and tensor of the architecture with
// deterministic weights, and a byte-level BPE vocabulary that spells the chat prompt.
namespace zelcor::canary_qwen::fixture {

// The words of the vocabulary (each one piece): the prompt's words and a few for transcripts.
std::vector<std::string> default_words();
// Control pieces, after the words' pieces: end of text, the chat markers and the audio placeholder.
std::vector<std::string> default_specials();
inline constexpr const char* kAudioPiece = "<|audio|>";
// The vocabulary is filled up with "<|reserved_N|>" control pieces to this size.
inline constexpr int32_t kMinVocab = 300;

// How a key is stored.
enum class KeyType { U32, I32, F32 };

struct CanaryQwenFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_d_ff = 32;
  uint32_t conv_kernel = 5;
  uint32_t subsampling_factor = 8;
  uint32_t subsampling_channels = 8;
  uint32_t pos_emb_max_len = 5000;
  std::optional<uint32_t> output_dim;  // written only when set; the projector is [D, hidden] anyway
  std::optional<int32_t> audio_locator_id;  // the audio piece's id when unset
  KeyType audio_locator_type = KeyType::I32;
  uint32_t dec_n_layers = 2;
  uint32_t hidden_size = 32;
  uint32_t intermediate_size = 32;
  uint32_t dec_n_heads = 4;
  uint32_t n_kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t max_position_embeddings = 4096;
  std::optional<uint32_t> vocab_size;  // the key; the tokenizer's size when unset
  float rms_norm_eps = 1e-6f;
  float rope_theta = 10000.0f;
  uint32_t sample_rate = 16000;
  uint32_t num_mels = 128;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string pad_mode = "constant";
  std::string normalize = "per_feature";
  std::string variant;  // stt.variant, written only when not empty

  std::vector<std::string> words = default_words();
  std::vector<std::string> specials = default_specials();
  std::string eos = "<|endoftext|>";  // empty: no tokenizer.ggml.eos_token_id
  bool merges = true;                 // false: a "gpt2" tokenizer without merges, which cannot encode

  ggml_type matrix_type = GGML_TYPE_F32;     // encoder linear weights, projector and decoder matrices
  ggml_type conv_type = GGML_TYPE_F32;       // subsampling and depthwise kernels
  ggml_type pointwise_type = GGML_TYPE_F32;  // conformer pointwise kernels
  std::map<std::string, ggml_type> tensor_types;        // tensors stored in a type of their own
  std::map<std::string, std::vector<float>> values;     // tensors given these values
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h).
  std::vector<int32_t> script;
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with a wrong type
  // UINT32 keys written with these values in place of the fields above; the tensors keep their shapes.
  std::map<std::string, uint32_t> u32_values;
};

// The fixture's vocabulary.
testkit::ByteBpeTokens fixture_tokens(const CanaryQwenFixtureSpec& spec);

testkit::GgufFixture make_canary_qwen_fixture(const CanaryQwenFixtureSpec& spec);

// The decoder as the file holds it (tensors given types or values of their own aside).
struct FixtureDecoder {
  testkit::ref::LmRef lm;
  testkit::ref::DecoderDims dims;
};
FixtureDecoder fixture_decoder(const CanaryQwenFixtureSpec& spec);

// The values of an encoder or projector tensor as the file holds them (after its type's rounding);
// empty for any other name.
std::vector<float> fixture_tensor_values(const CanaryQwenFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::canary_qwen::fixture
