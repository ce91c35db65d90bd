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

// Small Voxtral realtime model files for tests and tools: every key, a byte-level vocabulary with
// bos, eos and a streaming pad, and every tensor, with seeded weights or a scripted decoder.
namespace zelcor::voxtral_realtime::fixture {

// The fixtures' vocabulary: a few words, filler words for at least 300 pieces, then the specials
// "<s>" (bos), "</s>" (eos) and "[STREAMING_PAD]".
testkit::ByteBpeVocab fixture_vocab();

struct VoxtralRealtimeFixtureSpec {
  uint32_t enc_layers = 2;
  uint32_t d_model = 16;
  uint32_t enc_heads = 2;
  uint32_t enc_kv_heads = 2;
  uint32_t enc_head_dim = 8;
  uint32_t ffn_dim = 32;
  uint32_t mel_bins = 16;  // also the front end's num_mels
  uint32_t enc_window = 16;
  uint32_t downsample = 4;
  uint32_t audio_length_per_tok = 8;  // mel frames per audio token
  uint32_t dec_layers = 2;
  uint32_t hidden = 32;
  uint32_t intermediate = 32;
  uint32_t heads = 4;
  uint32_t kv_heads = 2;
  uint32_t head_dim = 8;
  uint32_t dec_window = 64;
  uint32_t dec_max_positions = 4096;
  uint32_t ada_hidden = 8;
  uint32_t default_delay = 6;
  uint32_t sample_rate = 16000;
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  uint32_t hop_length = 160;
  ggml_type conv_type = GGML_TYPE_F32;
  ggml_type enc_matrix_type = GGML_TYPE_F32;  // the layers' matrices and the projector
  ggml_type dec_matrix_type = GGML_TYPE_F32;
  // The pad id written to the file; negative leaves the key out (the loader's default, 32).
  int32_t streaming_pad_id = -2;  // -2: the id of "[STREAMING_PAD]"
  // When not empty, the decoder is the successor decoder of this script (testkit/successor_decoder.h),
  // the projector's weights are small and the scale networks add nothing, so that the script holds.
  std::vector<int32_t> script;
  uint64_t seed = 1;
  std::set<std::string> omit;  // keys and tensors left out, for a test to write its own
};

struct VoxtralRealtimeFixture {
  testkit::GgufFixture file;
  testkit::ByteBpeTokens tokens;
  testkit::ref::DecoderDims dims;
  testkit::ref::LmRef lm;                             // the decoder as the file stores it
  std::map<std::string, std::vector<float>> tensors;  // every other tensor as the file stores it
  int32_t bos = -1, eos = -1, pad = -1;               // pad: the id the model uses
};

VoxtralRealtimeFixture make_voxtral_realtime_fixture(const VoxtralRealtimeFixtureSpec& spec = {});

}  // namespace zelcor::voxtral_realtime::fixture
