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

// Small Granite speech model files for tests and tools: every key, the tokenizer's fixed pieces and
// every tensor, with seeded weights or a scripted decoder.
namespace zelcor::granite::fixture {

// The fixtures' vocabulary: every printable ASCII character, the words the prompts and answers
// use, the five control pieces, then filler words for at least 300 pieces; eos is
// "<|end_of_text|>", there is no bos.
testkit::ByteBpeVocab fixture_vocab();

// A chat template that holds the role markers.
inline constexpr const char* kChatTemplate =
    "{%- for message in messages %}<|start_of_role|>{{ message['role'] }}<|end_of_role|>{{ "
    "message['content'] "
    "}}<|end_of_text|>\n{%- endfor %}";

struct GraniteSpeechFixtureSpec {
  std::optional<std::string> variant;  // stt.variant, absent by default
  uint32_t enc_layers = 2;
  uint32_t enc_hidden = 16;
  uint32_t enc_heads = 2;
  uint32_t enc_head_dim = 8;
  uint32_t num_mels = 40;
  uint32_t input_dim = 80;  // 2 x num_mels
  uint32_t output_dim = 12;
  uint32_t ff_mult = 2;
  uint32_t conv_kernel = 5;
  uint32_t conv_expansion = 2;
  uint32_t enc_max_pos_emb = 8;
  uint32_t context_size = 4;
  std::optional<std::vector<int32_t>> cat_hidden_layers = std::vector<int32_t>{1};
  uint32_t proj_layers = 1;
  uint32_t proj_hidden = 16;
  uint32_t proj_heads = 2;
  uint32_t proj_intermediate = 32;
  uint32_t window_size = 15;
  uint32_t downsample_rate = 5;
  uint32_t query_rows = 3;  // rows of proj.query
  uint32_t dec_layers = 2;
  uint32_t hidden = 32;
  uint32_t intermediate = 32;
  uint32_t heads = 4;
  uint32_t kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t max_positions = 4096;
  bool tie_word_embeddings = false;
  float embedding_multiplier = 2.0f;
  float logits_scaling = 4.0f;
  float attention_multiplier = 0.25f;
  float residual_multiplier = 0.5f;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string normalize = "per_utterance";
  std::string mel_norm = "htk";
  std::string projector_act = "gelu";
  std::map<std::string, bool> capabilities;  // stt.capability.<name>, absent unless listed
  std::optional<std::string> chat_template = std::string(kChatTemplate);
  ggml_type enc_matrix_type = GGML_TYPE_F32;  // encoder and projector matrices
  ggml_type conv_type = GGML_TYPE_F32;        // pointwise and depthwise kernels
  ggml_type dec_matrix_type = GGML_TYPE_F32;
  testkit::ByteBpeVocab vocab = fixture_vocab();
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h).
  std::vector<int32_t> script;
  uint64_t seed = 1;
  std::set<std::string> omit;     // keys and tensors left out, for a test to write its own
  std::set<std::string> retyped;  // keys written with the wrong type (a STRING, or a UINT32 for strings)
};

struct GraniteSpeechFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  testkit::ref::DecoderDims dims;
  testkit::ref::LmRef lm;                             // the decoder as the file stores it
  testkit::ref::DecoderVariant variant;               // its multipliers
  std::map<std::string, std::vector<float>> tensors;  // every encoder and projector tensor as stored
};

GraniteSpeechFixture make_granite_speech_fixture(const GraniteSpeechFixtureSpec& spec = {});

// The ids of a script's pieces in the fixture vocabulary.
std::vector<int32_t> script_ids(const std::vector<std::string>& pieces);

}  // namespace zelcor::granite::fixture
