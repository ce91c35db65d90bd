#include "core/conformer/aligned_chunks.h"

namespace zelcor {

ChunkSpan aligned_chunk_span(const AlignedChunks& chunks, int32_t start, bool first) {
  if (first) return {start, start + chunks.first, 0};
  return {start - chunks.overlap, start + chunks.later, chunks.drop};
}

}  // namespace zelcor
