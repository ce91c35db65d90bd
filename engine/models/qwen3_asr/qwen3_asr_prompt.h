#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lm/generation_budget.h"
#include "core/text/tokenizer.h"
#include "models/qwen3_asr/qwen3_asr_hparams.h"
#include "models/qwen3_asr/qwen3_asr_model.h"
#include "zelcor.h"

// The chat prompt of a Qwen3-ASR run and the parsing of its answer,
// "language <name><asr_text><transcript>".
namespace zelcor::qwen3_asr {

// Prompt ids besides the audio, the context and the language hint.
inline constexpr int32_t kFixedPromptIds = 15;
// Generated tokens every run may hold, whatever its audio.
inline constexpr int32_t kOutputFloor = kGenerationFloor;

// The name a language code is written as after "language ", or null for a code outside the table.
const char* language_name(std::string_view code);
// The code of a language name, or null.
const char* language_code(std::string_view name);

// The ids of "language <name>" and of "<asr_text>" for a forced language. `out` is cleared; 1 for
// an empty or absent code, 10 for a code outside the table, 4 when the tokenizer cannot encode or
// has no "<asr_text>", or the encoder's status.
int language_hint_tokens(const Tokenizer& vocab, const char* code, std::vector<int32_t>& out);

// The vocabulary terms joined by single spaces, then the prompt text (after a space when there
// are terms), within `budget` ids. `out` is cleared; 0 without run parameters, or
// apply_prompt_budget's status.
int context_prompt_tokens(const Tokenizer& vocab, const zelcor_run_params* params, int32_t budget,
                          std::vector<int32_t>& out);

// The system turn with the context ids, the user turn with n_audio placeholders (their positions
// go to `audio_positions`), and the assistant turn's opening with the hint ids.
void build_prompt(const QwenAsrHparams& hp, const QwenAsrChatIds& chat, int32_t n_audio,
                  const std::vector<int32_t>& context, const std::vector<int32_t>* hint,
                  std::vector<int32_t>& out, std::vector<int64_t>& audio_positions);

// The transcript of an answer and, unless a language was forced, its language code (empty when
// the name is not in the table or missing).
struct ParsedAnswer {
  std::string text;
  std::string language;
};
ParsedAnswer parse_answer(const std::string& raw, bool language_forced);

}  // namespace zelcor::qwen3_asr
