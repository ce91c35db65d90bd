#include "orvana/text/llm/redact_api_keys.h"

#include <re2/re2.h>

#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text::llm {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

const RE2& key_pattern() {
  static const RE2 pattern("(sk|gsk|csk|key)[-_A-Za-z0-9]{12,}");
  return pattern;
}

std::string first_characters(std::string text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += utf8_char_at(text, at).length;
  text.resize(at);
  return text;
}

}  // namespace

std::string redact_api_keys(std::string_view text, std::string_view known_key) {
  std::string out(text);
  if (!known_key.empty()) {
    for (std::size_t at = out.find(known_key); at != std::string::npos; at = out.find(known_key, at + kRedacted.size())) {
      out.replace(at, known_key.size(), kRedacted);
    }
  }
  RE2::GlobalReplace(&out, key_pattern(), std::string(kRedacted));
  return first_characters(std::move(out), kRedactedTextLimit);
}

}  // namespace quorvel::orvana::text::llm
