#pragma once

#include <cstdint>
#include <vector>

#include "models/qwen3_asr/qwen3_asr_hparams.h"

// How an utterance's mel frames are cut into the encoder's chunks, and the host-side inputs of
// the encoder graph.
namespace zelcor::qwen3_asr {

struct QwenAsrChunking {
  int32_t n_frames = 0;
  int32_t chunk_frames = 0;       // 2 n_window
  int32_t n_chunks = 0;           // ceil(n_frames / chunk_frames)
  int32_t last_chunk_frames = 0;  // 1 .. chunk_frames
  int32_t tokens_per_chunk = 0;   // the stem's output length of a full chunk
  int32_t last_chunk_tokens = 0;
  int32_t padded_tokens = 0;   // n_chunks x tokens_per_chunk
  int32_t n_audio_tokens = 0;  // the embeddings the utterance yields
};

// The stem's output length of `frames` frames: three times (x + 1) / 2.
int32_t stem_tokens(int32_t frames);

// The chunks of n_frames frames under the file's n_window. With no frames or no window only
// n_frames and chunk_frames are set.
QwenAsrChunking compute_chunking(int32_t n_frames, const QwenAsrHparams& hp);

// Lays a bin-major mel matrix (n_mels rows of n_frames) out as the chunks' images: for chunk c,
// bin m and frame t, out[(c n_mels + m) chunk_frames + t] = mel[m n_frames + c chunk_frames + t];
// the frames past the utterance's end are zero.
void chunk_mel(const float* mel, int32_t n_mels, int32_t n_frames, const QwenAsrChunking& chunking,
               std::vector<float>& out);

// dim x count sinusoids, row p: sin(p exp(-s j)) at j and cos(p exp(-s j)) at dim / 2 + j with
// s = ln(base) / (dim / 2 - 1). Zeros for an odd dim or a dim or count below 1.
std::vector<float> encoder_sinusoids(int32_t dim, int32_t count, double base = 10000.0);

// The single utterance's attention mask: every token sees every other.
std::vector<float> full_attention_mask(const QwenAsrChunking& chunking);

}  // namespace zelcor::qwen3_asr
