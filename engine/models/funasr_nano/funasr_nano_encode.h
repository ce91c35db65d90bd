#pragma once

#include <cstdint>

// The audio stage of one utterance: LFR filterbank features, the SAN-M encoder and the adaptor.
namespace zelcor::funasr_nano {

struct FunAsrNanoModel;
struct FunAsrNanoSession;

struct AudioTimes {
  int64_t features_us = 0;
  int64_t encoder_us = 0;  // the encoder's compute
  int64_t adaptor_us = 0;  // the adaptor's compute
};

// The session's feature rows of the samples: their count T, or 0 (with "funasr_nano run: input too
// short (n_samples=<n> -> T_lfr=0)" logged) when the samples hold no LFR frame.
int32_t compute_features(FunAsrNanoSession& session, const FunAsrNanoModel& model, const float* samples,
                         int n_samples, AudioTimes& times);

// The encoder over the session's T feature rows, then the adaptor: the session's encoder and adaptor
// outputs, T rows each. 0, 7 out of memory, 4 for a graph without output, 8 a failed scheduler or compute.
int encode_audio(FunAsrNanoSession& session, const FunAsrNanoModel& model, int32_t n_frames, AudioTimes& times);

}  // namespace zelcor::funasr_nano
