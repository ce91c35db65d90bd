#include "models/parakeet/parakeet_encoder_inputs.h"

#include <algorithm>
#include <limits>

#include <ggml-backend.h>

#include "core/batch/batch_packing.h"

namespace zelcor::parakeet {
namespace {

void upload(ggml_tensor* t, const std::vector<float>& values) {
  if (t != nullptr) ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
}

int32_t next_stage(int32_t t, bool causal) { return (t - (causal ? 0 : 1)) / 2 + 1; }

}  // namespace

std::vector<float> chunked_limited_mask(int32_t frames, int32_t left, int32_t right) {
  const size_t n = static_cast<size_t>(frames);
  std::vector<float> mask(n * n, -std::numeric_limits<float>::infinity());
  if (right < 0) return mask;
  const int32_t w = right + 1, chunks_left = left / w;
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t chunk = i / w;
    const int32_t from = std::max(chunk - chunks_left, 0) * w, to = std::min((chunk + 1) * w, frames);
    for (int32_t l = from; l < to; ++l) mask[static_cast<size_t>(i) * n + static_cast<size_t>(l)] = 0.0f;
  }
  return mask;
}

std::vector<float> chunked_rc_mask(int32_t frames, int32_t left, int32_t chunk, int32_t right, int32_t valid) {
  const size_t n = static_cast<size_t>(frames);
  std::vector<float> mask(n * n, -std::numeric_limits<float>::infinity());
  if (chunk < 1) return mask;
  for (int32_t i = 0; i < std::min(valid, frames); ++i) {
    const int32_t h = chunk * (i / chunk);
    const int32_t to = std::min({h + chunk - 1 + right, frames - 1, valid - 1});
    for (int32_t t = std::max(h - left, 0); t <= to; ++t) mask[static_cast<size_t>(i) * n + static_cast<size_t>(t)] = 0.0f;
  }
  return mask;
}

StageLengths stage_lengths(std::span<const int32_t> mel_frames, bool causal) {
  StageLengths s;
  const int32_t longest = mel_frames.empty() ? 0 : *std::max_element(mel_frames.begin(), mel_frames.end());
  const int32_t w1 = next_stage(longest, causal), w2 = next_stage(w1, causal), w3 = next_stage(w2, causal);
  for (int32_t t : mel_frames) {
    const int32_t l1 = next_stage(t, causal), l2 = next_stage(l1, causal), l3 = next_stage(l2, causal);
    s.s1.push_back(std::min(l1, w1));
    s.s2.push_back(std::min(l2, w2));
    s.s3.push_back(std::min(l3, w3));
  }
  return s;
}

void fill_encoder_inputs(const ParakeetEncoderGraph& g, const ParakeetHParams& hp, const std::vector<float>& mel,
                         std::span<const int32_t> mel_frames, const BufferedWindowFrames* window) {
  const FastConformerGraph& e = g.enc;
  ggml_backend_tensor_set(e.mel_in, mel.data(), 0, ggml_nbytes(e.mel_in));
  if (e.pos_emb != nullptr) upload(e.pos_emb, rel_pos_table(e.pos_rows, e.pos_first, hp.d_model));
  if (e.chunked_mask != nullptr && window != nullptr) {
    upload(e.chunked_mask, chunked_rc_mask(g.frames, window->left, window->chunk, window->right, window->valid));
  } else if (e.chunked_mask != nullptr) {
    upload(e.chunked_mask, chunked_limited_mask(g.frames, hp.att_context_left, hp.att_context_right));
  }
  if (e.conv_valid_mask != nullptr && window != nullptr) {
    std::vector<float> valid(static_cast<size_t>(e.frames), 0.0f);
    std::fill_n(valid.begin(), std::min(window->valid, e.frames), 1.0f);
    upload(e.conv_valid_mask, valid);
  }
  const int n = static_cast<int>(mel_frames.size());
  const StageLengths s = stage_lengths(mel_frames, hp.att_context_style == AttContextStyle::ChunkedLimited);
  set_additive_pad_mask(e.attn_pad_mask, s.s3, e.frames, n);
  set_valid_frame_mask(e.conv_pad_mask, s.s3, e.frames, n);
  const std::vector<int32_t>* lengths[] = {&s.s1, &s.s2, &s.s3};
  for (size_t k = 0; k < e.valid_masks.size(); ++k) {
    ggml_tensor* m = e.valid_masks[k];
    if (m == nullptr) continue;
    set_valid_frame_mask(m, *lengths[k], static_cast<int>(ggml_nelements(m) / n), n);
  }
}

int32_t prompt_id_for_language(const ParakeetHParams& hp, const char* language) {
  if (hp.num_prompts <= 0) return -1;
  if (language == nullptr || language[0] == '\0') {
    if (hp.prompt_auto_id >= 0) return hp.prompt_auto_id;
    return hp.prompt_indices.empty() ? -1 : hp.prompt_indices.front();
  }
  for (size_t i = 0; i < hp.prompt_locales.size() && i < hp.prompt_indices.size(); ++i) {
    if (hp.prompt_locales[i] == language) return hp.prompt_indices[i];
  }
  return -1;
}

bool build_prompt_one_hot(int32_t prompts, int32_t frames, int32_t batch, int32_t index, std::vector<float>& out) {
  if (index < 0 || index >= prompts) return false;
  out.assign(static_cast<size_t>(prompts) * static_cast<size_t>(frames) * static_cast<size_t>(batch), 0.0f);
  for (size_t row = 0; row < static_cast<size_t>(frames) * static_cast<size_t>(batch); ++row)
    out[row * static_cast<size_t>(prompts) + static_cast<size_t>(index)] = 1.0f;
  return true;
}

}  // namespace zelcor::parakeet
