#pragma once

#include <cstdint>
#include <vector>

namespace zelcor {
struct Tokenizer;
}

namespace zelcor::canary_qwen {

// The chat-template pieces; -1 until looked up.
struct CanaryQwenChatIds {
  int32_t im_start = -1;   // "<|im_start|>"
  int32_t im_end = -1;     // "<|im_end|>"
  int32_t user = -1;       // "user"
  int32_t assistant = -1;  // "assistant"
};

// The fixed prompt around the audio tokens:
//   prefix = <|im_start|> "user\nTranscribe the following: "
//   suffix = <|im_end|> "\n" <|im_start|> "assistant\n"
struct CanaryQwenPromptPieces {
  std::vector<int32_t> prefix;
  std::vector<int32_t> suffix;
};

// The prompt of an utterance: the prefix, n_audio copies of the audio placeholder (each replaced
// by one row of the projected audio) and the suffix.
std::vector<int32_t> utterance_prompt(const CanaryQwenPromptPieces& pieces, int32_t audio_locator_id,
                                      int32_t n_audio);

// Looks the four pieces up in order, storing each as it is found: 0, or 4 at the first missing one
// ("canary_qwen: chat-template piece \"<piece>\" not in tokenizer").
int lookup_chat_ids(const Tokenizer& tokenizer, CanaryQwenChatIds& ids);

// Encodes the prompt's texts with the tokenizer: 0; 4 when the tokenizer cannot encode; the
// encoder's status when a text does not encode ("canary_qwen: prefix BPE encode failed" for the
// prefix).
int build_prompt_pieces(const Tokenizer& tokenizer, const CanaryQwenChatIds& ids, CanaryQwenPromptPieces& out);

}  // namespace zelcor::canary_qwen
