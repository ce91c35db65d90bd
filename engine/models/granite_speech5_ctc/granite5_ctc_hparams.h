#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::granite5_ctc {

// The hyperparameters of a Granite speech 5 CTC file. The front end's type, dither and logmel_floor_db
// are read and type-checked but change nothing: the features come from the stored tables, without
// dither and with the mel front end's own log floor.
struct Granite5CtcHParams {
  int32_t n_layers = 0;
  int32_t hidden = 0;
  int32_t n_heads = 0;
  int32_t head_dim = 0;
  int32_t intermediate = 0;
  int32_t input_dim = 0;
  int32_t output_dim = 0;  // CTC classes
  int32_t conv_kernel_size = 0;
  int32_t conv_expansion = 0;
  int32_t context_size = 0;
  int32_t max_pos_emb = 0;
  int32_t self_cond_layer = 0;            // 0: off; n_layers: after the last layer
  std::vector<int32_t> subsample_layers;  // ascending
  int32_t blank_id = 0;

  std::string frontend_type;
  int32_t num_mels = 0;
  int32_t sample_rate = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::string window;
  std::string normalize;
  std::string pad_mode = "reflect";
  std::string mel_norm = "htk";
  float dither = 0.0f;
  bool deltas = true;
  int32_t delta_win_length = 0;
  float logmel_floor_db = 0.0f;
  int32_t stack_factor = 0;
};

// The channels of a block's convolution module: hidden x conv_expansion.
int64_t granite5_conv_channels(const Granite5CtcHParams& hp);

// Reads every key, then validates: 0, 1 for a null context, or 4 with the reason logged. Besides the
// checks of the key values it refuses a file without encoder layers and a block context whose relative
// positions reach past the position table (context_size - 1 > max_pos_emb).
int read_granite5_ctc_hparams(const gguf_context* ctx, Granite5CtcHParams& hp);

}  // namespace zelcor::granite5_ctc
