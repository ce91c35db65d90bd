#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/encdec/enc_dec_batch.h"

struct zelcor_session;

// The encoder side of a batched enc-dec run: every utterance's features in parallel, then each
// utterance encoded alone, ready for enc_dec_decode_batch.
namespace zelcor {

class MelFrontend;

struct EncDecBatchEncoding {
  const MelFrontend* frontend = nullptr;
  int32_t subsampling_factor = 1;
  // Encoder frames the model supports (below 1: no limit) and the audio they hold, for the message.
  int32_t max_frames = 0;
  int64_t max_audio_ms = 0;
  const char* caller = "";  // "<arch> run_batch"
  // Encodes one utterance's features ([num_mels, frames]) into `out`, adding its time to
  // `encode_us`: 0 or the status.
  std::function<int(const std::vector<float>& mel, int32_t frames, EncDecEncoded& out, int64_t* encode_us)>
      encode;
};

struct EncDecBatchEncoded {
  std::vector<EncDecEncoded> utterances;
  std::vector<int> statuses;  // per utterance: 0 when encoded, else the status of its item
  int ok_count = 0;
  int64_t mel_us = 0;
  int64_t encode_us = 0;
};

// Utterances without samples or frames get status 1, those longer than max_frames after
// subsampling 17 ("<caller>: utterance %d too long …", logged), those whose encode fails 1. 0, or
// 13 when the session's abort callback stops the encoding (the session is marked aborted).
int enc_dec_encode_batch(zelcor_session& session, const EncDecBatchEncoding& encoding,
                         const float* const* samples, const int* n_samples, int n, EncDecBatchEncoded& out);

}  // namespace zelcor
