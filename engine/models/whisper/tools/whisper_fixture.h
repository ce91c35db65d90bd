#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"
#include "testkit/legacy_whisper_fixture.h"

// Small Whisper model files for tests and tools: every key and tensor of the architecture with
// deterministic weights at tiny widths, over a full-size multilingual vocabulary (51865 ids).
namespace zelcor::whisper::fixture {

// The vocabulary layout.
inline constexpr int32_t kVocabSize = 51865;
inline constexpr int32_t kEot = 50257;
inline constexpr int32_t kSot = 50258;
inline constexpr int32_t kFirstLanguage = 50259;  // 99 "<|xx|>" pieces, "<|en|>" first
inline constexpr int32_t kTranslate = 50358;
inline constexpr int32_t kTranscribe = 50359;
inline constexpr int32_t kStartOfLm = 50360;
inline constexpr int32_t kPrevSot = 50361;
inline constexpr int32_t kNoSpeech = 50362;
inline constexpr int32_t kNoTimestamps = 50363;
inline constexpr int32_t kFirstTimestamp = 50364;  // "<|0.00|>" ... "<|30.00|>"

// The 99 language codes in token order.
const std::vector<std::string>& language_codes();

// A position-scripted decoder: the token chosen from position `position` is `token` whatever the
// audio and the input token. kWeakStep makes that position tie the 16 text ids from kWeakFirst, a
// low-confidence choice (log-probability -log 16) of kWeakFirst.
struct ScriptStep {
  int32_t position;
  int32_t token;
};
inline constexpr int32_t kWeakStep = -1;
inline constexpr int32_t kWeakFirst = 400;
inline constexpr int32_t kWeakCount = 16;

struct WhisperFixtureSpec {
  uint32_t enc_n_layers = 2;
  uint32_t dec_n_layers = 2;
  uint32_t d_model = 16;
  uint32_t enc_d_model = 0;  // d_model when 0
  uint32_t n_heads = 2;
  uint32_t ffn_dim = 32;
  uint32_t num_mels = 80;
  uint32_t max_source_positions = 1500;
  uint32_t max_target_positions = 448;
  int32_t vocab_size = kVocabSize;  // rows of the token embedding; the GGUF vocabulary stays 51865
  uint32_t n_fft = 400;
  uint32_t win_length = 400;
  // stt.frontend.n_samples and stt.frontend.nb_max_frames (one window), written only when not 0.
  uint32_t window_samples = 0;
  uint32_t window_frames = 0;
  std::string window = "hann_periodic";
  std::string variant;  // stt.variant, written only when not empty
  std::string pre;      // tokenizer.ggml.pre, written only when not empty
  std::vector<std::string> languages = {"en", "de", "fr"};  // general.languages, written when not empty
  ggml_type matrix_type = GGML_TYPE_F32;
  ggml_type conv_type = GGML_TYPE_F32;
  uint64_t seed = 1;
  float scale = 0.3f;
  std::vector<int32_t> suppress_tokens = {1, 2, 7};  // stt.whisper.suppress_tokens
  std::set<std::string> omit;  // keys or tensors left out of the file
  bool startofprev_piece = true;  // false renames the "<|startofprev|>" piece
  // When not empty, the decoder's attention and feed-forward add nothing, each scripted
  // position's embedding row points at its token's direction (which only that token's embedding
  // row shares) and unscripted positions fall back to their input token.
  std::vector<ScriptStep> script;
};

// Every piece of the vocabulary: the 256 byte pieces, the pieces of the fixture merges, filler
// pieces up to the end-of-text id, then the special pieces.
std::vector<std::string> fixture_pieces();
// The id of `piece` in the fixture vocabulary, or -1.
int32_t piece_id(const std::string& piece);
// The timestamp token of `seconds` (steps of 20 ms).
int32_t timestamp_token(double seconds);
// The merges of the byte-level BPE: "Ġhello", "Ġworld", "Ġthe", "Ġtest" and "ing" are single pieces.
std::vector<std::string> fixture_merges();

testkit::GgufFixture make_whisper_fixture(const WhisperFixtureSpec& spec);

// The same weights, filterbank and text pieces as a legacy ".bin" file (raw UTF-8 pieces up to the
// end-of-text id, the conv biases stored as [1, d]). The fixture's ffn_dim must be 4 x d_model.
testkit::LegacyWhisperFixture make_legacy_whisper_fixture(const WhisperFixtureSpec& spec);

// The legacy file's name of a tensor.
std::string legacy_tensor_name(const std::string& name);

}  // namespace zelcor::whisper::fixture
