#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

// Small SenseVoice model files for tests: every key and tensor of the architecture with deterministic
// weights and a vocabulary whose tags are control tokens.
namespace zelcor::sensevoice::fixture {

struct SenseVoiceFixtureSpec {
  uint32_t n_blocks = 3;
  uint32_t tp_blocks = 1;
  uint32_t d_model = 16;
  uint32_t d_input = 24;  // num_mels x lfr_m
  uint32_t n_heads = 2;
  uint32_t d_ff = 24;
  uint32_t kernel_size = 5;
  std::string attention_type = "sanm";
  // Rows of the 16-row query table; all distinct, so a test can tell which one a run used.
  uint32_t lang_auto = 0, lang_zh = 3, lang_en = 4, lang_yue = 7, lang_ja = 11, lang_ko = 12,
           lang_nospeech = 13;
  uint32_t withitn = 14, woitn = 15;
  std::string frontend_type = "kaldi_fbank_lfr";
  uint32_t num_mels = 8;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 512;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hamming";
  std::string normalize = "per_feature";
  std::string fbank_style = "kaldi_htk";
  uint32_t lfr_m = 3;
  uint32_t lfr_n = 2;
  bool with_tokens = true;                // false writes an empty token list
  ggml_type matrix_type = GGML_TYPE_F32;  // products and the CTC head
  ggml_type fsmn_type = GGML_TYPE_F32;    // memory kernels
  uint64_t seed = 1;
  float scale = 0.3f;
  std::set<std::string> omit;     // keys or tensors left out of the file
  std::set<std::string> retyped;  // keys written with the wrong type (a STRING, or a UINT32 for strings)
};

// The vocabulary: "<blank>" (0), "<s>", "</s>", the language tags <|zh|> (3), <|en|> (4), <|yue|>, <|ja|>,
// <|ko|>, <|nospeech|>, the event, emotion and normalisation tags, then ordinary pieces "▁hello" (13)
// onwards. Ids 0 to 12 are control tokens (type 3).
std::vector<std::string> fixture_pieces();
inline constexpr int32_t kZhTag = 3;
inline constexpr int32_t kEnTag = 4;
inline constexpr int32_t kHappyTag = 9;
inline constexpr int32_t kHello = 13;
inline constexpr int32_t kWorld = 14;

testkit::GgufFixture make_sensevoice_fixture(const SenseVoiceFixtureSpec& spec);

// The values of one tensor of make_sensevoice_fixture as the file stores them (after the rounding or
// quantisation of its type), for references.
std::vector<float> fixture_tensor_values(const SenseVoiceFixtureSpec& spec, const std::string& name);

}  // namespace zelcor::sensevoice::fixture
