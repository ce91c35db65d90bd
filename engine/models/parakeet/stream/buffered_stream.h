#pragma once

#include <cstdint>

#include "models/parakeet/parakeet_hparams.h"
#include "models/parakeet/stream/stream_state.h"
#include "zelcor.h"

// The buffered stream of a chunked_limited_with_rc model: windows of left context, chunk and
// right context encoded from scratch, only the chunk's frames decoded.
namespace zelcor::parakeet {

struct ParakeetModel;
struct ParakeetSession;

// The window of the "PKBS" extension (null, or -1 fields: the largest entry of each menu). A
// field below -1 or not a multiple of the encoder frame's milliseconds, and a window outside
// the menus, are refused with 1 (logged); a chunk of 0 frames with 1 unlogged; the extension
// check's status is returned as is.
int resolve_buffered_window(const ParakeetHParams& hp, const zelcor_stream_params* params, BufferedWindow& out);

// Samples per encoder frame: subsampling factor x hop.
int64_t samples_per_frame(const ParakeetHParams& hp);

// Where the next window lies: given the carries before it, `a` new samples (with the final flag
// and p padding samples) give the carries after it and the samples [begin, end) it covers.
struct WindowPlacement {
  int64_t left_carry = 0, last_chunk = 0, right_carry = 0;
  int64_t begin = 0, end = 0;
};
WindowPlacement place_window(const BufferedWindow& window, int64_t last_chunk, int64_t left_carry,
                             int64_t right_carry, int64_t consumed_end, int64_t a, bool final, int64_t p);

int buffered_begin(ParakeetSession& session, const ParakeetModel& model, const zelcor_stream_params* params);

// Runs a window for every chunk the buffered samples complete (the first one with its right
// context).
int buffered_feed(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update);

// Encodes the samples no window has decoded, with right-context padding of zeros, as one last
// window.
int buffered_finalize(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update);

}  // namespace zelcor::parakeet
