#pragma once

#include <cstdint>

// The chunks of a cache-aware stream over mel frames: a first chunk of `first` new frames read
// alone, then chunks of `later` new frames read behind the `overlap` frames before them, whose
// first `drop` subsampled frames repeat the previous chunk's and are dropped.
namespace zelcor {

struct AlignedChunks {
  int32_t first = 0;
  int32_t later = 0;
  int32_t overlap = 0;
  int32_t drop = 0;
};

// The mel frames [begin, end) a chunk reads and its drop; begin may be negative for a stream
// whose first chunk is shorter than the overlap.
struct ChunkSpan {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t drop = 0;
};

// The chunk whose new frames start at `start`: the first chunk reads [start, start + first),
// a later one [start - overlap, start + later).
ChunkSpan aligned_chunk_span(const AlignedChunks& chunks, int32_t start, bool first);

}  // namespace zelcor
