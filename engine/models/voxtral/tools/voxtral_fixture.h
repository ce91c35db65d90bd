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

// Small Voxtral model files for tests: every key and tensor of the architecture with deterministic
// weights, a byte-level BPE vocabulary with the prompt's control pieces, and the values the file
// holds, for references.
namespace zelcor::voxtral::fixture {

// The prompt's control pieces, looked up by the load.
inline const std::vector<std::string> kControlPieces = {"[INST]", "[BEGIN_AUDIO]", "[/INST]", "[TRANSCRIBE]"};
inline constexpr int32_t kVocabSize = 300;

struct VoxtralFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t enc_d_model = 16;
  uint32_t enc_n_heads = 2;
  uint32_t enc_ffn_dim = 32;
  uint32_t num_mel_bins = 16;
  uint32_t max_source_positions = 50;
  std::string enc_activation = "gelu";
  uint32_t downsample_factor = 2;
  std::string proj_hidden_act = "gelu";
  // The decoder (hidden 32 holds whole quantisation blocks); rope_n_ctx_orig is
  // max_position_embeddings.
  testkit::ref::DecoderDims decoder{32, 64, 2, {4, 2, 8, 1024, 1e-5f, 1000000.0f}};
  std::string dec_hidden_act = "silu";
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h).
  std::vector<int32_t> script;
  std::optional<bool> tie_word_embeddings;  // written only when set

  std::string frontend_type = "mel";
  uint32_t num_mels = 16;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  std::string window = "hann";
  std::string normalize = "global";
  // Optional front-end keys, written only when set: one chunk is 1 s of 100 frames.
  std::optional<uint32_t> chunk_length;
  std::optional<uint32_t> n_samples = 16000;
  std::optional<uint32_t> nb_max_frames = 100;
  bool frontend_tables = false;  // writes "frontend.mel_filterbank" and "frontend.window"

  std::string variant;  // stt.variant, written only when not empty
  std::vector<std::string> controls = kControlPieces;
  bool bos = true, eos = true;  // tokenizer.ggml.bos_token_id, eos_token_id

  ggml_type conv_type = GGML_TYPE_F32;            // the two convolution kernels
  ggml_type matrix_type = GGML_TYPE_F32;          // every matrix of the encoder, projector and decoder
  std::map<std::string, ggml_type> tensor_types;  // per-tensor types over the two above
  std::map<std::string, std::vector<int64_t>> tensor_shapes;  // per-tensor shapes, encoder and projector
  std::map<std::string, uint32_t> u32_keys;  // UINT32 key values written in place of the derived ones
  std::set<std::string> omit;                // keys or tensors left out of the file
  std::set<std::string> retyped;             // keys written with a wrong type
  uint64_t seed = 1;
};

struct VoxtralFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  // Every tensor of the encoder and projector as the file holds it (rounded or quantised).
  std::map<std::string, std::vector<float>> values;
  testkit::ref::LmRef lm;  // the decoder as the file holds it
};

// The fixture's vocabulary: the words "lang", ":", "en", "fr", "de", " hello", " world", ".",
// "Translate", " this", " to", " German", " English", " sv", "Say" and " it", the specials "<unk>", "<s>",
// "</s>" and "[AUDIO]", the control pieces and fillers up to kVocabSize.
testkit::ByteBpeTokens fixture_tokens(const VoxtralFixtureSpec& spec);

VoxtralFixture make_voxtral_fixture(const VoxtralFixtureSpec& spec);

}  // namespace zelcor::voxtral::fixture
