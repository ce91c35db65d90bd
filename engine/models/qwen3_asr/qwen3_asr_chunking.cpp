#include "models/qwen3_asr/qwen3_asr_chunking.h"

#include <algorithm>
#include <cmath>

namespace zelcor::qwen3_asr {

int32_t stem_tokens(int32_t frames) {
  for (int i = 0; i < 3; ++i) frames = (frames + 1) / 2;
  return frames;
}

QwenAsrChunking compute_chunking(int32_t n_frames, const QwenAsrHparams& hp) {
  QwenAsrChunking c;
  c.n_frames = n_frames;
  c.chunk_frames = 2 * hp.enc_n_window;
  if (n_frames < 1 || hp.enc_n_window < 1) return c;
  c.n_chunks = (n_frames + c.chunk_frames - 1) / c.chunk_frames;
  c.last_chunk_frames = n_frames - (c.n_chunks - 1) * c.chunk_frames;
  c.tokens_per_chunk = stem_tokens(c.chunk_frames);
  c.last_chunk_tokens = stem_tokens(c.last_chunk_frames);
  c.padded_tokens = c.n_chunks * c.tokens_per_chunk;
  c.n_audio_tokens = (c.n_chunks - 1) * c.tokens_per_chunk + c.last_chunk_tokens;
  return c;
}

void chunk_mel(const float* mel, int32_t n_mels, int32_t n_frames, const QwenAsrChunking& chunking,
               std::vector<float>& out) {
  const size_t cf = static_cast<size_t>(chunking.chunk_frames);
  out.assign(cf * static_cast<size_t>(n_mels) * static_cast<size_t>(chunking.n_chunks), 0.0f);
  for (int32_t c = 0; c < chunking.n_chunks; ++c) {
    const int32_t frames = c + 1 == chunking.n_chunks ? chunking.last_chunk_frames : chunking.chunk_frames;
    for (int32_t m = 0; m < n_mels; ++m) {
      const float* from = mel + static_cast<size_t>(m) * n_frames + static_cast<size_t>(c) * cf;
      std::copy(from, from + frames, out.begin() + static_cast<std::ptrdiff_t>((c * n_mels + m) * cf));
    }
  }
}

std::vector<float> encoder_sinusoids(int32_t dim, int32_t count, double base) {
  std::vector<float> table(dim > 0 && count > 0 ? static_cast<size_t>(dim) * count : 0, 0.0f);
  if (dim < 1 || count < 1 || dim % 2 != 0) return table;
  const int32_t half = dim / 2;
  const double s = std::log(base) / (half - 1);
  for (int32_t p = 0; p < count; ++p) {
    float* row = table.data() + static_cast<size_t>(p) * dim;
    for (int32_t j = 0; j < half; ++j) {
      // Column 0 turns at the position itself, also for dim 2 where s has no value.
      const double angle = j == 0 ? p : p * std::exp(-s * j);
      row[j] = static_cast<float>(std::sin(angle));
      row[half + j] = static_cast<float>(std::cos(angle));
    }
  }
  return table;
}

std::vector<float> full_attention_mask(const QwenAsrChunking& chunking) {
  const size_t n = static_cast<size_t>(std::max(chunking.n_audio_tokens, 0));
  return std::vector<float>(n * n, 0.0f);
}

}  // namespace zelcor::qwen3_asr
