#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Reader of Whisper models in the legacy ggml ".bin" layout: magic, model parameters, mel
// filters, vocabulary, then tensor entries (header, name, unaligned data) until the end of the file.
namespace zelcor {

struct LegacyTensorEntry {
  std::string name;
  int32_t type = 0;  // ggml type number
  int32_t n_dims = 0;
  std::array<int64_t, 4> ne{1, 1, 1, 1};
  int64_t offset = 0;  // position of the data in the file
  int64_t nbytes = 0;
};

struct LegacyWhisperFile {
  std::string path;
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
  bool is_multilingual = false;
  int32_t num_languages = 0;
  int32_t filters_n_mel = 0;
  int32_t filters_n_fft = 0;
  std::vector<float> filters;  // filters_n_mel x filters_n_fft
  std::vector<std::string> vocabulary;
  std::vector<LegacyTensorEntry> tensors;
};

// True when the model parameters describe a Whisper model this engine knows how to build.
bool legacy_whisper_geometry_ok(const LegacyWhisperFile& file);

// Byte size of a tensor of ggml type `type` and shape `ne`, or 0 when the element count is not
// a whole number of the type's blocks (or does not fit in 64 bits).
int64_t legacy_tensor_nbytes(int32_t type, const std::array<int64_t, 4>& ne);

// True for the ggml type numbers a legacy file may store.
bool legacy_tensor_type_accepted(int32_t type);

// Reads and checks the whole file layout without loading tensor data: 0; 1 NULL path;
// 3 missing file; 4 unreadable or malformed; 5 not a known Whisper geometry. `file` is reset first.
int read_legacy_whisper_header(const char* path, LegacyWhisperFile& file);

}  // namespace zelcor
