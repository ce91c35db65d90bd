#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/parakeet/parakeet_encoder.h"

// The contents of the encoder graph's inputs.
namespace zelcor::parakeet {

// The chunked-limited mask [T', T'] (keys fastest): chunks of W = right + 1 frames, N = left / W
// left chunks (none with a negative right context); query i in chunk I = i / W sees keys l with
// max(I - N, 0) W <= l < (I + 1) W (0), the others -inf.
std::vector<float> chunked_limited_mask(int32_t frames, int32_t left, int32_t right);

// The mask of a buffered window [T', T'] (keys fastest): with chunks of b frames, a frames of
// left and c of right context and n valid frames, query i < n of the chunk starting at
// h = b floor(i / b) sees keys t < n with h - a <= t <= min(h + b - 1 + c, T' - 1) (0); every
// other entry, and every row from n on, is -inf.
std::vector<float> chunked_rc_mask(int32_t frames, int32_t left, int32_t chunk, int32_t right, int32_t valid);

// Valid frames of each utterance after the three subsampling stages, T -> (T - c) / 2 + 1 with
// c = 1 (regular) or 0 (causal), capped at the stage widths of the batch's longest utterance.
struct StageLengths {
  std::vector<int32_t> s1, s2, s3;
};
StageLengths stage_lengths(std::span<const int32_t> mel_frames, bool causal);

// Fills "mel.in", "pos_emb.in", "attn.chunked_mask.in" (the chunked-limited mask, or a buffered
// window's), "conv.pad_mask.in" (1 for the window's valid frames) and, in a padded batch, the
// padding and stage masks from each utterance's mel frames. The graph must be allocated.
void fill_encoder_inputs(const ParakeetEncoderGraph& g, const ParakeetHParams& hp, const std::vector<float>& mel,
                         std::span<const int32_t> mel_frames, const BufferedWindowFrames* window = nullptr);

// The prompt of a language: prompts off -1; no or empty language the automatic id when 0 or more,
// else the first dictionary index (-1 without one); otherwise the index of the first locale equal
// to the language, else -1.
int32_t prompt_id_for_language(const ParakeetHParams& hp, const char* language);

// P x T' x B values, 1 at [b][t][index] for every frame: false for an index outside [0, P).
bool build_prompt_one_hot(int32_t prompts, int32_t frames, int32_t batch, int32_t index, std::vector<float>& out);

}  // namespace zelcor::parakeet
