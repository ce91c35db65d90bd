#pragma once

// Cohere's prompt, decoder input names, budget and the text of generated ids.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::onnx {

// "en" for none or "auto", "zh" for "zh-Hans" and "zh-Hant"; a language the vocabulary has no
// "<|…|>" token for becomes "en".
std::string cohere_language(const std::optional<std::string>& language,
                            const std::map<std::string, std::int64_t>& token_index);

// The nine prompt texts for `language`.
std::vector<std::string> cohere_prompt_texts(const std::string& language);

// The ids of the texts the vocabulary has, in order; each missing one is logged.
std::vector<std::int64_t> lookup_prompt_ids(std::span<const std::string> texts,
                                            const std::map<std::string, std::int64_t>& token_index);

// Tokens that may follow a prompt of `prompt_length`: at most 512, and 1024 in all.
std::size_t cohere_max_new(std::size_t prompt_length);

// `primary` when declared, else the first declared alternative, else `primary`.
std::string resolve_input_name(std::span<const std::string> declared, std::string_view primary,
                               std::initializer_list<std::string_view> alternatives);

// Generated ids to text: ids past the vocabulary, blank, "<|…|>", "<unk>" and "<pad>" tokens are
// skipped; byte pieces are bytes; invalid UTF-8 becomes U+FFFD; trimmed; " '" becomes "'".
std::string decode_cohere_ids(std::span<const std::int64_t> ids, std::span<const std::string> tokens);

}  // namespace quorvel::onnx
