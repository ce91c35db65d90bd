#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/byte_bpe_vocab.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_decoder.h"

// Small Qwen3-ASR model files for tests and tools: every key, the chat pieces of the tokenizer and
// every tensor, with seeded weights or a scripted decoder.
namespace zelcor::qwen3_asr::fixture {

// The fixtures' vocabulary: the words and specials the prompts and answers use, then filler words
// for at least 300 pieces; eos is "<|im_end|>", there is no bos.
testkit::ByteBpeVocab fixture_vocab();

struct Qwen3AsrFixtureSpec {
  uint32_t enc_layers = 2;
  uint32_t d_model = 16;
  uint32_t enc_heads = 2;
  uint32_t ffn_dim = 32;
  uint32_t mel_bins = 16;  // also the front end's num_mels
  uint32_t conv_channels = 4;
  uint32_t n_window = 50;
  uint32_t dec_layers = 2;
  uint32_t hidden = 32;  // also the projector's output_dim
  uint32_t intermediate = 32;
  uint32_t heads = 4;
  uint32_t kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t mrope_t = 2, mrope_h = 1, mrope_w = 1;
  uint32_t max_positions = 4096;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  ggml_type conv_type = GGML_TYPE_F32;        // the stem's kernels
  ggml_type enc_matrix_type = GGML_TYPE_F32;  // conv_out, the blocks' and the projector's matrices
  ggml_type dec_matrix_type = GGML_TYPE_F32;
  testkit::ByteBpeVocab vocab = fixture_vocab();
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h).
  std::vector<int32_t> script;
  uint64_t seed = 1;
  std::set<std::string> omit;  // keys and tensors left out, for a test to write its own
};

struct Qwen3AsrFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  testkit::ref::DecoderDims dims;
  testkit::ref::LmRef lm;                             // the decoder as the file stores it
  std::map<std::string, std::vector<float>> encoder;  // every encoder tensor as the file stores it
};

Qwen3AsrFixture make_qwen3_asr_fixture(const Qwen3AsrFixtureSpec& spec = {});

}  // namespace zelcor::qwen3_asr::fixture
