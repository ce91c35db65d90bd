#include "models/parakeet/multitalker/multitalker_streaming.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/conformer/aligned_chunks.h"
#include "models/parakeet/multitalker/speaker_inputs.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"
#include "models/parakeet/stream/cache_aware_stream.h"
#include "models/parakeet/stream/stream_geometry.h"

namespace zelcor::parakeet {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// One speaker's side of the pass: what is swapped into the session for their chunks.
struct SpeakerStreamState {
  int32_t speaker = 0;
  std::vector<float> probabilities;
  std::vector<float> background;
  ParakeetStreamState stream;
  std::vector<EmittedToken> emitted;
  std::vector<int32_t> frame_map;  // the clip's encoder frame of every frame the speaker decoded
  bool initialised = false;
};

// The mel frames one chunk reads, [begin, end), of which [start, end) are its own.
struct SpeakerChunk {
  int32_t begin = 0, start = 0, end = 0, drop = 0;
};

// Chunk k of the clip's T frames; false when it would start at or after T or be empty.
bool chunk_of(const StreamGeometry& g, int32_t T, int32_t k, SpeakerChunk& c) {
  const AlignedChunks chunks{g.first_chunk, g.later_chunk, g.pre_cache, g.later_drop};
  c.start = k == 0 ? 0 : g.first_chunk + (k - 1) * g.later_chunk;
  if (c.start >= T) return false;
  const ChunkSpan span = aligned_chunk_span(chunks, c.start, k == 0);
  c.begin = std::max(span.begin, 0);
  c.end = std::min(span.end, T);
  c.drop = span.drop;
  return c.end > c.start && c.end > c.begin;
}

void copy_chunk(const std::vector<float>& mel, int32_t n_mels, int32_t T, const SpeakerChunk& c,
                std::vector<float>& out) {
  const auto width = static_cast<size_t>(c.end - c.begin);
  out.resize(static_cast<size_t>(n_mels) * width);
  for (int32_t r = 0; r < n_mels; ++r) {
    const auto row = mel.begin() + static_cast<ptrdiff_t>(r) * T;
    std::copy(row + c.begin, row + c.end, out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(r) * width));
  }
}

// Runs one speaker's step with their state in the session, and takes it back out.
int speaker_step(ParakeetSession& session, const ParakeetModel& model, const zelcor_run_params* params,
                 SpeakerStreamState& s, const std::vector<float>& chunk, const SpeakerChunk& c, int32_t first_frame,
                 const StreamSpeakerMasks& masks) {
  std::swap(session.stream, s.stream);
  session.emitted.swap(s.emitted);
  int status = ZELCOR_OK;
  if (!s.initialised) {
    status = cache_aware_begin(session, model, model.hp.att_context_left, model.hp.att_context_right);
    stream_reset_decoder(session, model);
    zelcor_run_params_init(&session.stream.params);
    if (params != nullptr) session.stream.params = *params;
  }
  const int32_t decoded = session.stream.decoded;
  if (status == ZELCOR_OK) {
    status = stream_step(session, model, chunk.data(), c.end - c.begin, c.drop, c.end - c.start, masks);
  }
  for (int32_t i = 0; i < session.stream.decoded - decoded; ++i) s.frame_map.push_back(first_frame + i);
  std::swap(session.stream, s.stream);
  session.emitted.swap(s.emitted);
  s.initialised = true;
  return status;
}

}  // namespace

int run_multitalker_streaming(ParakeetSession& session, const ParakeetModel& model, const SpeakerPass& pass,
                              std::vector<SpeakerResult>& results, PassTimes& times) {
  const ParakeetHParams& hp = model.hp;
  const auto features_start = Clock::now();
  int32_t n_mels = 0, T = 0;
  if (const int32_t status = model.frontend->compute(pass.samples, static_cast<uint64_t>(pass.n_samples), session.mel,
                                                     n_mels, T, session.n_threads, 0))
    return status;
  times.frontend += elapsed_us(features_start);

  std::vector<SpeakerStreamState> speakers(pass.active.size());
  for (size_t i = 0; i < speakers.size(); ++i) {
    speakers[i].speaker = pass.active[i];
    speakers[i].probabilities = speaker_column(pass.probabilities, pass.active[i]);
    speakers[i].background = speaker_background(pass.probabilities, pass.active, pass.active[i]);
  }
  const StreamGeometry geometry = stream_geometry(hp, hp.att_context_left, hp.att_context_right);
  const int32_t f = speaker_chunk_frames(model), M = pass.probabilities.frames;
  const auto loop_start = Clock::now();
  int status = ZELCOR_OK;
  std::vector<float> chunk, background;
  SpeakerChunk c;
  for (int32_t k = 0; status == ZELCOR_OK && chunk_of(geometry, T, k, c); ++k) {
    const int64_t first = int64_t{k} * f;
    const auto takes_part = [&](const SpeakerStreamState& s) {
      return active_within(s.probabilities, first - f, first + f);
    };
    const auto talking = static_cast<int32_t>(std::count_if(speakers.begin(), speakers.end(), takes_part));
    for (SpeakerStreamState& s : speakers) {
      if (!takes_part(s)) continue;
      copy_chunk(session.mel, n_mels, T, c, chunk);
      StreamSpeakerMasks masks;
      const int64_t valid = std::min<int64_t>(M - first, f);
      if (!pass.supervised) {
        mask_chunk_features(chunk, n_mels, c.end - c.begin, c.start - c.begin, hp.subsampling_factor,
                            s.probabilities, static_cast<int32_t>(first), kSpeechThreshold, kMaskedFill);
      } else if (valid >= 1) {
        masks.speaker = s.probabilities.data() + first;
        masks.background = s.background.data() + first;
        masks.count = static_cast<int32_t>(valid);
        if (pass.positional_background) {
          background = positional_background(pass.probabilities, talking, s.speaker, static_cast<int32_t>(first),
                                             masks.count);
          masks.background = background.data();
        }
      }
      status = speaker_step(session, model, pass.params, s, chunk, c, static_cast<int32_t>(first), masks);
      if (status != ZELCOR_OK) break;
    }
  }
  times.encoder += elapsed_us(loop_start);
  if (status != ZELCOR_OK) return status;

  const auto decode_start = Clock::now();
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  if (pass.params != nullptr) params = *pass.params;
  params.timestamps = ZELCOR_TIMESTAMPS_AUTO;
  const double ms = frame_ms(hp.subsampling_factor, hp.hop_length, hp.sample_rate);
  for (SpeakerStreamState& s : speakers) {
    if (s.emitted.empty() || s.frame_map.empty()) continue;
    const auto last = static_cast<int32_t>(s.frame_map.size()) - 1;
    for (EmittedToken& e : s.emitted) e.frame = s.frame_map[static_cast<size_t>(std::clamp(e.frame, 0, last))];
    session.clear_result();
    fill_result(session, model.vocab, s.emitted, ms, &params);
    results.push_back(take_speaker_result(session, s.speaker));
  }
  times.decoder += elapsed_us(decode_start);
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
