#pragma once

#include <cstdint>

#include "core/lm/single_sequence_decode.h"

// The decoder's greedy run over one utterance's prompt, on the core's single-sequence decode.
namespace zelcor::voxtral {

struct VoxtralModel;
struct VoxtralSession;

// The decode of one prompt within `context` positions on the session's cache: at most `budget`
// tokens, the cache and the first step graph sized for `reserve` of them (0: the budget) and grown
// when the decode passes them, the abort callback asked after every step.
SingleDecodeSetup decode_setup(VoxtralSession& session, const VoxtralModel& model, int32_t context,
                               int32_t budget, int32_t reserve);

}  // namespace zelcor::voxtral
