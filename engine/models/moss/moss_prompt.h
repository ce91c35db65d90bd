#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/moss/moss_hparams.h"
#include "zelcor.h"

// The decoder prompt of a MOSS run: the prefix ids, the audio span (one placeholder per audio token,
// with the seconds spelled out in digit ids every time_marker_every_seconds), then the suffix, which
// is the built-in instruction or one rebuilt with the caller's vocabulary terms.
namespace zelcor::moss {

struct MossModel;

// Appends t_enc placeholders to `ids` and their prompt indices to `audio_positions`. With time
// markers on, after (c / every) x trunc(tokens_per_second x every) placeholders come the digits of
// c, for c = every, 2 every, ... up to the whole seconds of audio.
void append_audio_span(const MossHparams& hp, int32_t t_enc, std::vector<int32_t>& ids,
                       std::vector<int32_t>& audio_positions);

// Replaces `ids` with prefix + audio span + `suffix` (the model's suffix when null) and
// `audio_positions` with the span's placeholder indices.
void build_prompt(const MossHparams& hp, int32_t t_enc, const std::vector<int32_t>* suffix,
                  std::vector<int32_t>& ids, std::vector<int32_t>& audio_positions);

// The label before the terms: "热词提示：" when the instruction holds a lead byte of a CJK
// ideograph (0xE4 to 0xE9) followed by two more bytes, else " Hotwords: ".
const char* vocabulary_label(std::string_view instruction);

// The suffix for the run's vocabulary terms in at most `budget` tokens: the instruction head, the
// encoded instruction with the label and the kept terms joined by ", ", the instruction tail. The
// model's suffix when no term is given or kept. `budget_count` gets the tokens the kept terms take.
// 0, or the status of the budget or of the encoding.
int vocabulary_suffix(const MossModel& model, const zelcor_run_params* params, int32_t budget,
                      std::vector<int32_t>& suffix, int32_t& budget_count);

}  // namespace zelcor::moss
