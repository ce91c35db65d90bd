#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lm/generation_budget.h"
#include "core/text/prompt_budget.h"
#include "core/text/tokenizer.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "zelcor.h"

// The chat prompt of a FunASR Nano run: a system turn, a user turn with the optional hot-word list,
// the Chinese transcription instruction and the audio placeholders, then the assistant's opening.
namespace zelcor::funasr_nano {

inline constexpr std::string_view kChatHeader =
    "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\n";
inline constexpr std::string_view kHotwordPreamble =
    "请结合上下文信息，更加准确地完成语音转写任务。如果没有相关信息，我们会留空。\n\n\n**上下文信息：**\n\n\n热词列表：[";
inline constexpr std::string_view kHotwordSeparator = ", ";
inline constexpr std::string_view kHotwordClosing = "]\n";
inline constexpr std::string_view kChatTail = "<|im_end|>\n<|im_start|>assistant\n";
// The prompt and output tokens every run keeps room for besides its audio.
inline constexpr int32_t kContextReserve = 304;
// Generated tokens every run may hold, whatever its audio.
inline constexpr int32_t kOutputFloor = kGenerationFloor;

// The run parameters' vocabulary terms as the hot-word block, within `budget` tokens: empty when no
// term is kept, else the preamble, the kept terms joined by ", " and "]\n" (`out.vocabulary_text`).
// apply_prompt_budget's status (1 for a term that spells a control piece).
int build_hotword_block(const Tokenizer& vocab, const zelcor_run_params* params, int32_t budget,
                        const char* caller, BudgetedPrompt& out);

// The user turn's text after the hot-word block: "语音转写成" and the language (or "语音转写" without
// one or with an empty one), "，不进行文本规整" unless ITN is on, then "：".
std::string instruction_text(const char* language, bool itn_on);

// Appends the ids of `text`, in which "<|im_start|>" and "<|im_end|>" are taken as their own pieces
// and everything between them is encoded. 0, 1 for text that is not UTF-8, or the encoder's status.
int encode_chat_text(const Tokenizer& vocab, const FunAsrNanoChatIds& chat, std::string_view text,
                     std::vector<int32_t>& out);

// The prompt: the ids of the chat header and the user text, n_audio placeholder ids 0 (their first
// index is `prefix_len`), then the chat tail's ids. 0 or the encoder's status.
int build_prompt_tokens(const Tokenizer& vocab, const FunAsrNanoChatIds& chat, const std::string& hotwords,
                        const char* language, bool itn_on, int32_t n_audio, std::vector<int32_t>& out,
                        int32_t& prefix_len);

// Whether the run parameters ask for ITN (value 2).
bool itn_requested(const zelcor_run_params* params);

}  // namespace zelcor::funasr_nano
