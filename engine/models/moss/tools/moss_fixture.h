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

// Small MOSS model files for tests: every key and tensor of the architecture with deterministic
// weights, a byte-level BPE vocabulary that spells the prompt and its instruction, and the values
// the file holds, for references.
namespace zelcor::moss::fixture {

inline constexpr int32_t kVocabSize = 300;
inline constexpr const char* kAudioPiece = "<|AUDIO|>";
inline constexpr const char* kEosPiece = "<|endoftext|>";
// The instruction, one vocabulary word per entry.
inline const std::vector<std::string> kInstructionWords = {"Transcribe", " the", " audio", "."};

struct MossFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_ffn_dim = 32;
  uint32_t num_mel_bins = 16;
  uint32_t max_source_positions = 50;  // one chunk of 100 frames
  std::string enc_activation = "gelu";
  uint32_t audio_merge_size = 2;  // the adaptor takes 2 x d_model values
  // The decoder (hidden 32 holds whole quantisation blocks); rope_n_ctx_orig is
  // max_position_embeddings.
  testkit::ref::DecoderDims decoder{32, 64, 2, {4, 2, 8, 4096, 1e-6f, 10000.0f}};
  std::string dec_hidden_act = "silu";
  std::optional<bool> tie_word_embeddings;  // written only when set

  float audio_tokens_per_second = 25.0f;  // 16000 / (2 x 160 x 2)
  uint32_t time_marker_every_seconds = 1;
  std::optional<bool> enable_time_marker;  // written only when set
  // The prompt's id lists; unset, they spell "<|im_start|>user\n<|audio_bos|>" before the audio and
  // the head, the encoded instruction and the tail after it.
  std::optional<std::vector<int32_t>> prefix, suffix, digits, head, tail;
  std::optional<std::string> instruction;  // unset: the instruction words joined

  std::string frontend_type = "mel";
  uint32_t num_mels = 16;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hann";
  std::string normalize = "global";           // drops the centred front end's odd last frame
  std::optional<uint32_t> n_samples = 16000;  // one chunk is 1 s; written only when set
  bool frontend_tables = false;               // writes "frontend.mel_filterbank" and "frontend.window"

  std::optional<std::string> variant;  // stt.variant, written only when set
  bool eos = true;                     // tokenizer.ggml.eos_token_id
  std::optional<std::string> chat_template;

  // When not empty, the decoder is the successor decoder of this script
  // (testkit/successor_decoder.h): after a prompt ending in script[0] it answers the rest.
  std::vector<int32_t> script;

  ggml_type conv_type = GGML_TYPE_F32;       // the two convolution kernels
  ggml_type matrix_type = GGML_TYPE_F32;     // every matrix of the encoder, adaptor and decoder
  ggml_type embedding_type = GGML_TYPE_F32;  // the token embedding, which is also the head
  // Tensors written with a type or shape of their own, holding seeded values that no reference
  // model shares.
  std::map<std::string, ggml_type> tensor_types;
  std::map<std::string, std::vector<int64_t>> tensor_shapes;
  std::map<std::string, uint32_t> u32_keys;  // UINT32 key values written in place of the derived ones
  std::set<std::string> float_keys;          // UINT32 keys written as FLOAT32 of the same value
  std::set<std::string> u32_arrays;          // INT32 array keys written as UINT32 arrays
  std::set<std::string> omit;                // keys or tensors left out of the file
  std::set<std::string> retyped;             // keys written with a wrong type
  uint64_t seed = 1;
};

struct MossFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  std::vector<int32_t> prefix, suffix, digits, head, tail;  // the id lists as written
  // Every tensor of the encoder and adaptor as the file holds it (rounded or quantised).
  std::map<std::string, std::vector<float>> values;
  testkit::ref::LmRef lm;  // the decoder as the file holds it
};

// The fixture's vocabulary: the prompt's words, the digits and transcript words, then control
// pieces up to kVocabSize.
testkit::ByteBpeTokens fixture_tokens();

MossFixture make_moss_fixture(const MossFixtureSpec& spec);

}  // namespace zelcor::moss::fixture
