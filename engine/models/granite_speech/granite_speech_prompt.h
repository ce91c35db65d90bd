#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/granite_speech/granite_speech_model.h"
#include "zelcor.h"

// The request checks and the prompt of a Granite speech run: an instruction chosen by the variant
// and the request, after the audio, in the role-tagged chat layout or the plain USER/ASSISTANT one.
namespace zelcor::granite {

// The language name a translation target is written as, looked up lower-cased; null outside the table.
const char* target_language_name(std::string_view target);

// True when the model attributes speakers and the request turns diarization on.
bool diarization_requested(const zelcor_model* model, const zelcor_run_params* params);

// The architecture's request check: 1 for a transcript prefix with word timestamps or speaker
// attribution, or speaker attribution outside transcription; 12 for speaker attribution with
// segment, word or token timestamps; 0 otherwise.
int validate_request(zelcor_session* session, const zelcor_run_params* params);

// Appends the ids before and after the audio. Keywords take at most `keyword_budget` ids (negative
// counts as 0); `keyword_count`, when given, receives the ids they took. 0; 1 for a refused
// request (logged); or the tokenizer's or the budget's status.
int build_prompt(const GraniteModel& model, const zelcor_run_params* params, int32_t keyword_budget,
                 std::vector<int32_t>& before, std::vector<int32_t>& after, int32_t* keyword_count = nullptr);

}  // namespace zelcor::granite
