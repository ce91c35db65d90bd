#pragma once

// Provider error texts made safe to log and show.

#include <string>
#include <string_view>

namespace quorvel::orvana::text::llm {

inline constexpr std::size_t kRedactedTextLimit = 300;

// Replaces the configured key (when not empty) wherever it occurs and every key-like word
// ("sk", "gsk", "csk" or "key" followed by at least 12 of [-_A-Za-z0-9]) with "[redacted]", then
// keeps the first 300 characters. Redacting before cutting means a key that straddles the cut
// is never left half visible.
std::string redact_api_keys(std::string_view text, std::string_view known_key = {});

}  // namespace quorvel::orvana::text::llm
