#include "orvana/text/output_guard.h"

#include <algorithm>
#include <array>

#include "core/task.h"
#include "managers/transcription/text/unicode_text.h"
#include "orvana/text/glossary_spelling.h"
#include "orvana/text/llm/code_tokens.h"
#include "orvana/text/transcript_spacing.h"
#include "orvana/text/unicode_trim.h"
#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text {

namespace {

using managers::transcription::is_whitespace;
using settings::CleanupMode;

constexpr std::array<std::string_view, 4> kWrapperTags = {"<transcript>", "</transcript>", "<output>", "</output>"};

struct QuotePair {
  std::string_view open;
  std::string_view close;
};
constexpr std::array<QuotePair, 4> kQuotePairs = {
    {{"\"", "\""}, {"\u201C", "\u201D"}, {"\u300C", "\u300D"}, {"'", "'"}}};

constexpr std::array<std::string_view, 18> kPreambles = {
    "sure",      "certainly",  "of course", "here is",  "here's",   "i'd be happy", "i can't",  "i cannot", "as an ai",
    "好的，以下", "以下是",     "当然可以",  "当然，",    "没问题，",  "很抱歉",        "抱歉，我", "整理后的", "清理后的"};

constexpr std::array<std::string_view, 3> kPromptEchoes = {"not talking to you", "non-negotiable rules", "mode: clear"};

constexpr std::array<std::string_view, 4> kZeroWidth = {"\u200B", "\u200C", "\u200D", "\uFEFF"};

struct LengthLimit {
  double factor;
  double allowance;
};

LengthLimit length_limit(CleanupMode mode) {
  switch (mode) {
    case CleanupMode::Raw:
      return {1.25, 20};
    case CleanupMode::Clear:
      return {1.4, 30};
    case CleanupMode::Structured:
      return {1.6, 40};
  }
  return {1.4, 30};
}

bool is_guard_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E) || is_cjk_punctuation(c);
}

// The text with every byte that does not form valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    if (c.value == 0xFFFD && text.substr(at, 3) != "\uFFFD") {
      out += "\uFFFD";
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

void remove_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += utf8_char_at(text, at).length) ++count;
  return count;
}

bool ascii_alphanumeric(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string strip_code_fence(std::string out) {
  if (out.size() < 6 || !out.starts_with("```") || !out.ends_with("```")) return out;
  std::string inner = out.substr(3, out.size() - 6);
  if (const auto newline = inner.find('\n'); newline != std::string::npos) {
    if (ascii_alphanumeric(trim_unicode_whitespace(std::string_view(inner).substr(0, newline)))) {
      inner.erase(0, newline + 1);
    }
  }
  return trimmed(inner);
}

std::string strip_quotes(std::string out) {
  for (const QuotePair& pair : kQuotePairs) {
    if (!out.starts_with(pair.open) || !out.ends_with(pair.close) || char_count(out) < 3) continue;
    if (out.size() < pair.open.size() + pair.close.size()) continue;
    const std::string_view middle =
        std::string_view(out).substr(pair.open.size(), out.size() - pair.open.size() - pair.close.size());
    if (middle.find(pair.open) != std::string_view::npos || middle.find(pair.close) != std::string_view::npos) continue;
    out = trimmed(middle);
  }
  return out;
}

// The answer without its packaging.
std::string unwrap_reply(std::string_view reply) {
  std::string out = trimmed(valid_utf8(reply));
  if (out.starts_with("<think>")) {
    if (const auto end = out.find("</think>", 7); end != std::string::npos) out = trimmed(out.substr(end + 8));
  }
  for (const std::string_view tag : kWrapperTags) remove_all(out, tag);
  out = strip_quotes(strip_code_fence(trimmed(out)));
  for (const std::string_view mark : kZeroWidth) remove_all(out, mark);
  return out;
}

std::optional<GuardRejection> rejection_of(const std::string& input, const std::string& out, CleanupMode mode) {
  const std::size_t n_in = count_content_chars(input);
  const std::size_t n_out = count_content_chars(out);
  if (n_out == 0) return n_in >= 5 ? std::optional(GuardRejection::Empty) : std::nullopt;
  const std::string lower_out = managers::transcription::to_lower(out);
  for (const std::string_view echo : kPromptEchoes) {
    if (lower_out.find(echo) != std::string::npos) return GuardRejection::EchoedPrompt;
  }
  const std::string head = managers::transcription::to_lower(trim_start_unicode(out));
  const std::string source = managers::transcription::to_lower(input);
  for (std::string_view preamble : kPreambles) {
    if (!head.starts_with(preamble)) continue;
    while (preamble.ends_with(",") || preamble.ends_with("，")) {
      preamble.remove_suffix(preamble.ends_with(",") ? 1 : std::string_view("，").size());
    }
    if (source.find(preamble) == std::string::npos) return GuardRejection::LooksLikeAnswer;
  }
  const double share_in = cjk_share(input);
  const double share_out = cjk_share(out);
  if ((share_in >= 0.3 && share_out < 0.05) || (share_in == 0.0 && share_out > 0.3)) return GuardRejection::Translated;
  const LengthLimit limit = length_limit(mode);
  if (static_cast<double>(n_out) > limit.factor * static_cast<double>(n_in) + limit.allowance) {
    return GuardRejection::TooLong;
  }
  return std::nullopt;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view rejection_name(GuardRejection rejection) {
  switch (rejection) {
    case GuardRejection::Empty:
      return "Empty";
    case GuardRejection::TooLong:
      return "TooLong";
    case GuardRejection::LooksLikeAnswer:
      return "LooksLikeAnswer";
    case GuardRejection::EchoedPrompt:
      return "EchoedPrompt";
    case GuardRejection::Translated:
      return "Translated";
  }
  return "Empty";
}

std::string CleanupFallback::debug_text() const {
  return std::visit(Overloaded{[](const Disabled&) { return std::string("Disabled"); },
                               [](const Error& e) { return "Error(" + e.error.debug_text() + ")"; },
                               [](const Rejected& r) { return "Rejected(" + std::string(rejection_name(r.rejection)) + ")"; }},
                    reason);
}

std::size_t count_content_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    if (!is_whitespace(c.value) && !is_guard_punctuation(c.value)) ++count;
    at += c.length;
  }
  return count;
}

double cjk_share(std::string_view text) {
  std::size_t content = 0;
  std::size_t cjk = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    if (!is_whitespace(c.value) && !is_guard_punctuation(c.value)) {
      ++content;
      if (is_cjk_letter(c.value)) ++cjk;
    }
    at += c.length;
  }
  return content == 0 ? 0.0 : static_cast<double>(cjk) / static_cast<double>(content);
}

std::string_view trim_start_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_char_at(text, begin);
    if (!is_whitespace(c.value)) break;
    begin += c.length;
  }
  return text.substr(begin);
}

GuardVerdict guard_cleanup_reply(std::string_view input, std::string_view reply, CleanupMode mode) {
  const std::string out = unwrap_reply(reply);
  const std::string source = valid_utf8(input);
  if (auto rejection = rejection_of(source, out, mode)) return GuardVerdict{rejection, {}, {}};
  if (count_content_chars(out) == 0) return GuardVerdict{std::nullopt, std::string(), {}};
  return GuardVerdict{std::nullopt, out, llm::missing_code_tokens(source, out)};
}

core::Task<CleanupOutcome> run_guarded_cleanup(CleanupRequest request, std::shared_ptr<CleanupProvider> provider,
                                               std::optional<CleanupResult> earlier,
                                               std::shared_ptr<core::Clock> clock) {
  const auto start = clock->now();
  auto finish = [&](CleanupOutcome outcome) {
    if (!outcome.text.empty()) outcome.text = apply_glossary_spelling(outcome.text, request.terms);
    const auto now = clock->now();
    outcome.latency = now > start ? now - start : std::chrono::nanoseconds(0);
    return outcome;
  };
  const std::string input = apply_glossary_spelling(trim_unicode_whitespace(request.text), request.terms);
  if (!provider) co_return finish({input, CleanupFallback{CleanupFallback::Disabled{}}, {}, {}});
  if (input.empty()) co_return finish({std::string(), std::nullopt, {}, {}});
  std::optional<CleanupResult> reply = std::move(earlier);
  if (!reply) reply = co_await provider->clean(request);
  if (!*reply) co_return finish({input, CleanupFallback{CleanupFallback::Error{reply->error()}}, {}, {}});
  GuardVerdict verdict = guard_cleanup_reply(input, reply->value(), request.mode);
  if (verdict.rejection) {
    co_return finish({input, CleanupFallback{CleanupFallback::Rejected{*verdict.rejection}}, {}, {}});
  }
  co_return finish({std::move(verdict.text), std::nullopt, std::move(verdict.missing_code_tokens), {}});
}

}  // namespace quorvel::orvana::text
