#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "models/parakeet/multitalker/speaker_inputs.h"
#include "models/parakeet/parakeet_encoder.h"
#include "zelcor.h"

struct ggml_tensor;
struct zelcor_session;

// One utterance through the batch encoder and the head's greedy decoder.
namespace zelcor::parakeet {

struct ParakeetModel;
struct ParakeetSession;

// The run slot: 1 without session, samples or a positive count, or without a backend. With
// diarization asked for and an embedded diarizer, every speaker is recognised on their own.
int run_parakeet(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// One utterance through the batch encoder and the decoder into the session's result, conditioned on
// one speaker when `speaker` is given: 13 aborted, 1 without a front end or, supervised, without
// speaker kernels; otherwise the front end's or encode_to_host's status.
int run_one(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
            const zelcor_run_params* params, const SpeakerContext* speaker = nullptr);

// A supervised speaker's encoder inputs: the encoder frames kept (each below T'), and the lists the
// speaker mask (fill 1) and the background mask (fill 0) are made from.
struct SpeakerSupervision {
  std::span<const float> activity;
  std::span<const float> background;
  std::span<const int32_t> selection;
};

// Encodes the packed features of mel_frames.size() utterances (session.mel, zero-padded to the
// longest) into session.encoded (D x T' per utterance) and gives each utterance's encoder frames.
// 4 for a refused graph or a degenerate output, 7 for the context or the allocation, 8 for the
// scheduler or the compute, 10 for a language outside the prompt dictionary.
// With a window, one utterance is encoded as that window of a buffered stream. With supervision,
// one utterance's selected frames are encoded under its speaker masks (1 when the model has no
// speaker kernels).
int encode_to_host(ParakeetSession& session, const ParakeetModel& model, std::span<const int32_t> mel_frames,
                   const zelcor_run_params* params, const char* caller, std::vector<int32_t>& lengths,
                   int32_t& width, int32_t& frames, const BufferedWindowFrames* window = nullptr,
                   const SpeakerSupervision* supervision = nullptr);

// Writes the one-hot prompt of the parameters' language into `one_hot` [P, frames, B] (nothing
// without one): 0; 10 for a language outside the prompt dictionary, 4 for an index outside the
// prompts (both logged with `caller`).
int fill_prompt(ParakeetSession& session, const ParakeetModel& model, ggml_tensor* one_hot,
                const zelcor_run_params* params, const char* caller);

// Decodes T rows of D host frames with the head's decoder into the session's result.
int decode_and_fill(ParakeetSession& session, const ParakeetModel& model, const zelcor_run_params* params,
                    const float* rows, int32_t T, int32_t D);

}  // namespace zelcor::parakeet
