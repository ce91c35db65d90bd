#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/mel_frontend_keys.h"

struct gguf_context;

namespace zelcor::parakeet {

enum class AttContextStyle : int32_t { Regular = 0, ChunkedLimited = 1, ChunkedLimitedWithRc = 2 };
enum class ConvNormType : int32_t { BatchNorm = 0, LayerNorm = 1 };
enum class HeadKind : int32_t { Tdt = 0, Rnnt = 1, Ctc = 2 };

// The settings of a Parakeet file. pos_emb_max_len and prompt_field are read and required but
// change nothing.
struct ParakeetHParams : MelFrontendKeys {
  int32_t n_layers = 0;
  int32_t d_model = 0;
  int32_t n_heads = 0;
  int32_t d_ff = 0;
  int32_t conv_kernel = 0;
  int32_t subsampling_factor = 0;
  int32_t subsampling_channels = 0;
  int32_t pos_emb_max_len = 0;
  bool use_bias = false;
  bool xscaling = false;
  int32_t att_context_left = -1;  // encoder frames; -1 unlimited
  int32_t att_context_right = -1;
  std::vector<int32_t> att_context_choices;  // (left, right) pairs, the first the contexts above
  std::vector<int32_t> att_chunk_left_choices;
  std::vector<int32_t> att_chunk_chunk_choices;
  std::vector<int32_t> att_chunk_right_choices;
  AttContextStyle att_context_style = AttContextStyle::Regular;
  int32_t conv_context_left = -1;  // negative on either side: (conv_kernel - 1) / 2 on both
  int32_t conv_context_right = -1;
  ConvNormType conv_norm_type = ConvNormType::BatchNorm;
  int32_t pre_encode_cache_size = 0;
  int32_t drop_extra_pre_encoded = 0;
  int32_t sampling_frames_first = 0;

  HeadKind head_kind = HeadKind::Tdt;
  int32_t pred_hidden = 0;
  int32_t pred_n_layers = 0;
  int32_t pred_vocab = 0;  // including the blank
  int32_t joint_hidden = 0;
  int32_t joint_extra_outputs = 0;  // the duration logits of tdt
  std::string joint_activation;
  std::vector<int32_t> durations;  // tdt
  int32_t max_symbols = 0;         // 10 for rnnt, the file's (default 10) for tdt, 0 for ctc
  int32_t ctc_width = 0;           // vocabulary plus blank, from head.ctc.weight

  int32_t num_prompts = 0;  // prompts are on above 0
  int32_t prompt_hidden = 0;
  std::string prompt_field;
  std::string prompt_activation;
  std::vector<std::string> prompt_locales;
  std::vector<int32_t> prompt_indices;
  int32_t prompt_auto_id = -1;  // -1: automatic

  std::vector<int32_t> spk_kernel_layers;  // speaker kernels are on when not empty
  std::string spk_kernel_type;
  bool add_bg_spk_kernel = false;

  bool diarizer_embedded = false;
  std::string diarizer_prefix = "sortformer.";
};

// Reads and checks every key in order: 0, or 4 with the first refusal logged.
int read_parakeet_hparams(const gguf_context* ctx, ParakeetHParams& hp);

// Frequency bins after the subsampling by 8 (causal with the chunked_limited style).
int64_t pre_encode_bins(const ParakeetHParams& hp);

// Whether the head and the attention style can recognise a stream: an rnnt head with both
// attention contexts 0 or more (chunked_limited), or with all three chunk menus
// (chunked_limited_with_rc).
bool streams(const ParakeetHParams& hp);

// The mel front end: the file's sizes, pre-emphasis, band and normalisation, the symmetric Hann
// window and constant padding.
MelFrontendConfig parakeet_frontend_config(const ParakeetHParams& hp);

}  // namespace zelcor::parakeet
