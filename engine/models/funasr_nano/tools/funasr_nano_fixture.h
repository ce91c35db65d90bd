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

// Small FunASR Nano model files for tests and tools: every key, the chat pieces of the tokenizer
// and every tensor, with seeded weights or a scripted decoder.
namespace zelcor::funasr_nano::fixture {

// The fixtures' vocabulary: every printable ASCII character and line feed, every character of the
// Chinese prompt texts and of "中文", a few answer words ("Hello", " world", "你好"), "system",
// "user" and "assistant", then filler words for at least 300 pieces; eos is "<|im_end|>", no bos.
testkit::ByteBpeVocab fixture_vocab();

struct FunAsrNanoFixtureSpec {
  uint32_t n_blocks = 2;
  uint32_t tp_blocks = 1;
  uint32_t d_model = 16;
  uint32_t n_heads = 2;
  uint32_t d_ff = 24;
  uint32_t kernel_size = 5;
  std::string attention_type = "sanm";
  uint32_t adaptor_blocks = 1;
  uint32_t encoder_dim = 0;  // 0: d_model
  uint32_t pre_ffn_dim = 24;
  uint32_t block_ffn_dim = 32;
  uint32_t adaptor_heads = 4;
  uint32_t adaptor_d_head = 8;  // llm_dim = adaptor_heads x adaptor_d_head
  std::string adaptor_activation = "relu";
  std::optional<bool> use_low_frame_rate;  // the key is left out when unset
  uint32_t dec_layers = 2;
  uint32_t hidden = 32;
  uint32_t intermediate = 32;
  uint32_t heads = 4;
  uint32_t kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t max_positions = 4096;
  std::string dec_activation = "silu";
  bool tie_word_embeddings = true;
  std::string frontend_type = "kaldi_fbank_lfr";
  std::string window = "hamming";
  std::string normalize = "none";
  std::string fbank_style = "kaldi_htk";
  uint32_t num_mels = 8;
  uint32_t sample_rate = 16000;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  uint32_t lfr_m = 3;
  uint32_t lfr_n = 2;
  uint32_t d_input = 0;  // 0: num_mels x lfr_m
  ggml_type enc_matrix_type = GGML_TYPE_F32;  // the SAN-M and adaptor products
  ggml_type fsmn_type = GGML_TYPE_F32;
  ggml_type dec_matrix_type = GGML_TYPE_F32;
  testkit::ByteBpeVocab vocab = fixture_vocab();
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h).
  std::vector<int32_t> script;
  uint64_t seed = 1;
  std::set<std::string> omit;     // keys and tensors left out, for a test to write its own
  std::set<std::string> retyped;  // keys written with the wrong type
};

struct FunAsrNanoFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  testkit::ref::DecoderDims dims;
  testkit::ref::LmRef lm;                            // the decoder as the file stores it
  std::map<std::string, std::vector<float>> audio;   // every encoder and adaptor tensor as the file stores it
};

FunAsrNanoFixture make_funasr_nano_fixture(const FunAsrNanoFixtureSpec& spec = {});

}  // namespace zelcor::funasr_nano::fixture
