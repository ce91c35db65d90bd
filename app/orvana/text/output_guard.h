#pragma once

// The guarded clean-up every transcript passes through: glossary spelling, the model's answer
// (or one obtained earlier), removal of packaging (reasoning blocks, wrapper tags, code fences,
// outer quotes, zero-width characters) and five rejection rules that fall back to the
// transcript.
//
//   CleanupOutcome outcome = co_await run_guarded_cleanup(request, provider, std::nullopt, clock);
//   insert(outcome.text);   // never fails: a fallback carries its reason

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/task.h"
#include "orvana/text/cleanup_provider.h"

namespace quorvel::orvana::text {

enum class GuardRejection { Empty, TooLong, LooksLikeAnswer, EchoedPrompt, Translated };

// "Empty", "TooLong", "LooksLikeAnswer", "EchoedPrompt", "Translated".
std::string_view rejection_name(GuardRejection rejection);

struct CleanupFallback {
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };
  struct Error {
    llm::LlmError error;
    bool operator==(const Error&) const = default;
  };
  struct Rejected {
    GuardRejection rejection;
    bool operator==(const Rejected&) const = default;
  };
  std::variant<Disabled, Error, Rejected> reason;

  // "Disabled", "Error(Unauthorized(\"invalid key\"))", "Rejected(TooLong)".
  std::string debug_text() const;
  bool operator==(const CleanupFallback&) const = default;
};

struct CleanupOutcome {
  std::string text;
  std::optional<CleanupFallback> fallback;
  std::vector<std::string> missing_code_tokens;
  std::chrono::nanoseconds latency{0};
};

// The verdict on one answer: the cleaned text, or why it was refused.
struct GuardVerdict {
  std::optional<GuardRejection> rejection;
  std::string text;  // when accepted
  std::vector<std::string> missing_code_tokens;
};

// Characters that are neither Unicode white space nor ASCII or CJK punctuation.
std::size_t count_content_chars(std::string_view text);
// The share of CJK letters among the content characters; 0 without any.
double cjk_share(std::string_view text);
std::string_view trim_start_unicode(std::string_view text);

// Judges an answer against the glossary-spelled transcript `input`. Invalid UTF-8 in the answer
// is replaced by U+FFFD first.
GuardVerdict guard_cleanup_reply(std::string_view input, std::string_view reply, settings::CleanupMode mode);

// `earlier`, when given, is the provider's answer obtained before for this request (the
// provider is then not asked).
core::Task<CleanupOutcome> run_guarded_cleanup(CleanupRequest request, std::shared_ptr<CleanupProvider> provider,
                                               std::optional<CleanupResult> earlier, std::shared_ptr<core::Clock> clock);

}  // namespace quorvel::orvana::text
