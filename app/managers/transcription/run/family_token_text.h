#pragma once

// Token ids to text for the two Moonshine families, and Moonshine's token budget.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvel::managers::transcription {

// The most tokens Moonshine may generate: six per second of audio, rounded up.
std::uint32_t moonshine_max_length(std::size_t sample_count);

// Special ids and unknown ids are skipped; a "<0xHH>" piece is that byte; "▁" is a space; invalid
// UTF-8 becomes U+FFFD; one leading space is removed.
std::string moonshine_text(std::span<const std::int64_t> ids, const std::map<std::int64_t, std::string>& token_map,
                           std::span<const std::int64_t> special_ids);

// Ids outside the token list, empty pieces and "<...>" tags are skipped; "▁" is a space; the
// text is trimmed.
std::string moonshine_streaming_text(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens);

}  // namespace quorvel::managers::transcription
