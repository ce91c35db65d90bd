#include "models/sortformer/stream/sortformer_chunk_window.h"

#include <algorithm>

#include "core/conformer/aligned_chunks.h"

namespace zelcor::sortformer {

ChunkWindow sortformer_chunk_window(const SortformerStreamConfig& config, int32_t subsampling,
                                    int32_t n_frames, int32_t start, int32_t index) {
  const int64_t sub = subsampling;
  const int64_t chunk_end = std::min<int64_t>(n_frames, start + int64_t{config.chunk_len} * sub);
  ChunkWindow w;
  if (config.first_chunk_frames < 1) {
    const int64_t left = std::min<int64_t>(start, int64_t{config.lc} * sub);
    const int64_t right = std::min<int64_t>(n_frames - chunk_end, int64_t{config.rc} * sub);
    w.begin = static_cast<int32_t>(start - left);
    w.end = static_cast<int32_t>(chunk_end + right);
    w.lc = static_cast<int32_t>((left + sub / 2) / sub);
    w.rc = static_cast<int32_t>((right + sub - 1) / sub);
    w.next = static_cast<int32_t>(chunk_end);
  } else {
    const AlignedChunks chunks{config.first_chunk_frames, config.chunk_len * subsampling, config.chunk_overlap_frames,
                               config.drop_frames};
    const ChunkSpan span = aligned_chunk_span(chunks, start, index == 0);
    w.begin = std::max(0, span.begin);
    w.end = std::min(n_frames, span.end);
    w.drop = span.drop;
    w.next = w.end;
  }
  return w;
}

}  // namespace zelcor::sortformer
