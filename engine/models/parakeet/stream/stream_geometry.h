#pragma once

#include <cstdint>

#include "models/parakeet/parakeet_hparams.h"
#include "zelcor.h"

// The chunks of a cache-aware stream and the attention context it runs with.
namespace zelcor::parakeet {

// Sizes in mel frames unless stated, fixed when a stream begins.
struct StreamGeometry {
  int32_t pre_cache = 0;    // c: frames read again in front of each later chunk
  int32_t later_drop = 0;   // subsampled frames dropped from each later chunk
  int32_t first_chunk = 0;  // new frames of the first chunk
  int32_t later_chunk = 0;  // new frames of each later chunk
  int32_t first_input = 0;  // frames the first chunk reads
  int32_t later_input = 0;  // frames a later chunk reads: its new frames and c before them
  int32_t left = 0;         // attention context in encoder frames
  int32_t right = 0;
};

// c = pre_encode_cache_size (f + 1 when 0 or less), the later drop = drop_extra_pre_encoded
// ((c - 1) / f + 1 when 0 or less), first chunk = (sampling_frames_first, f when 0 or less) + f R,
// later chunk = f + f R (f the subsampling factor, R = right).
StreamGeometry stream_geometry(const ParakeetHParams& hp, int32_t left, int32_t right);

// Mel frames of look-ahead a chunk waits for, so that its last frame has its whole window:
// (n_fft / 2 + hop - 1) / hop.
int32_t stream_look_ahead(const ParakeetHParams& hp);

// The attention context of a cache-aware stream from its "PKST" extension (null, or
// att_context_right -1: the model's own). A right context below -1, or one that no pair of the
// training menu has, is refused with 1 (logged); the extension check's status is returned as is.
int resolve_stream_ext(const ParakeetHParams& hp, const zelcor_stream_params* params, int32_t& left,
                       int32_t& right);

}  // namespace zelcor::parakeet
