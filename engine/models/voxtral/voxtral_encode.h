#pragma once

#include <cstdint>
#include <vector>

// The audio cut into fixed-length chunks, each chunk's log-mel frames through the encoder and the
// projector, the audio embeddings of all chunks in order.
namespace zelcor::voxtral {

struct VoxtralModel;
struct VoxtralSession;

// The chunks an utterance of n_samples samples fills: at least 1.
int32_t chunk_count(int64_t n_samples, int64_t chunk_samples);

// The features of the samples padded with zeros to whole chunks, as the front end lays them out
// (num_mel_bins rows of n_frames): 0, the front end's status, or 4 when the mel count is not the
// encoder's or there are fewer frames than the chunks need. Messages begin with `caller`.
int compute_chunk_features(const VoxtralModel& model, const float* samples, int32_t n_samples,
                           int32_t n_threads, const char* caller, std::vector<float>& mel, int32_t& n_chunks,
                           int32_t& n_frames);

// `count` frames from `first` of features laid out as num_mel_bins rows of n_frames, frame after
// frame (each frame's bins together), as the encoder graph takes them, written at `out`.
void frames_of(const std::vector<float>& mel, int32_t n_mels, int32_t n_frames, int64_t first, int64_t count,
               float* out);

// Every chunk of the session's features through its own encoder graph into the session's audio
// embeddings, chunk after chunk: 0; 13 when the abort callback stops it before a chunk; 7 for a
// context or allocation; 4 for a refused graph; 8 for a failed compute.
int encode_chunks(VoxtralSession& session, const VoxtralModel& model, int32_t n_frames, int32_t n_chunks);

}  // namespace zelcor::voxtral
