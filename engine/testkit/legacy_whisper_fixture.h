#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ggml.h>

// Writer of small Whisper models in the legacy ggml ".bin" layout for engine tests. Every field
// can be set to an invalid value, so tests can build each malformed case.
namespace zelcor::testkit {

struct LegacyTensor {
  std::string name;
  int32_t type = GGML_TYPE_F32;  // written as is, valid or not
  std::vector<int32_t> ne;       // fastest first
  std::vector<uint8_t> data;     // written as is, even when its size does not match
};

struct LegacyWhisperFixture {
  uint32_t magic = 0x67676D6C;
  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
  // n_text_state, n_text_head, n_text_layer, n_mels, ftype: a tiny multilingual geometry.
  std::vector<int32_t> hparams{51865, 16, 8, 2, 1, 8, 8, 2, 1, 80, 1};
  int32_t filters_n_mel = 80;
  int32_t filters_n_fft = 201;
  std::vector<float> filters;  // empty: filters_n_mel x filters_n_fft seeded values
  std::vector<std::string> vocabulary{"a", "b", "<|endoftext|>"};
  std::vector<LegacyTensor> tensors;

  // Adds a tensor whose data is `values` encoded in `type` (F32, F16, Q8_0 or Q4_0).
  LegacyWhisperFixture& add_tensor(const std::string& name, ggml_type type, std::vector<int32_t> ne,
                                   const std::vector<float>& values);

  std::string bytes() const;
  void write(const std::string& path) const;
};

// Writes raw bytes to a file.
void write_file_bytes(const std::string& path, const std::string& bytes);

}  // namespace zelcor::testkit
