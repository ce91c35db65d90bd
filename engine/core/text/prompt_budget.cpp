#include "core/text/prompt_budget.h"

#include <algorithm>
#include <cstdio>

#include "core/text/prompt_text.h"
#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

std::string join_vocabulary_terms(const VocabularyJoiner& joiner, const std::vector<std::string>& terms, size_t k) {
  k = std::min(k, terms.size());
  if (k == 0) return {};
  std::string text = joiner.prefix + terms[0];
  for (size_t i = 1; i < k; ++i) text += joiner.separator + terms[i];
  return text + joiner.suffix;
}

zelcor_status encode_vocabulary_terms(const Tokenizer& tok, const VocabularyJoiner& joiner,
                                const std::vector<std::string>& terms, size_t k, std::vector<int32_t>& out) {
  out.clear();
  if (k == 0) return ZELCOR_OK;
  const std::string text = join_vocabulary_terms(joiner, terms, k);
  if (zelcor_status st = reject_control_tokens(tok, text, "vocabulary")) return st;
  return text.empty() ? ZELCOR_OK : tok.encode(text, out);
}

zelcor_status apply_prompt_budget(const Tokenizer& tok, const std::vector<std::string>& terms,
                            const VocabularyJoiner& joiner, std::string_view context, int32_t budget,
                            const char* name, BudgetedPrompt& result) {
  result = BudgetedPrompt();
  if (!terms.empty()) {
    if (zelcor_status st = encode_vocabulary_terms(tok, joiner, terms, terms.size(), result.vocabulary_ids)) return st;
  }
  if (zelcor_status st = reject_control_tokens(tok, context, "prompt")) return st;
  if (!context.empty()) {
    if (zelcor_status st = tok.encode(context, result.context_ids)) return st;
  }

  const size_t b = static_cast<size_t>(std::max(budget, 0));
  const size_t n = result.context_ids.size();
  const size_t v = result.vocabulary_ids.size();
  size_t kept = terms.size();
  if (b < n + v) {
    const size_t keep_context = std::min(n, b > v ? b - v : 0);
    result.context_ids.erase(result.context_ids.begin(),
                             result.context_ids.begin() + static_cast<std::ptrdiff_t>(n - keep_context));
    if (b < v) {
      size_t lo = 0;
      size_t hi = terms.size();
      std::vector<int32_t> ids;
      while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (zelcor_status st = encode_vocabulary_terms(tok, joiner, terms, mid, ids)) return st;
        (ids.size() > b ? hi : lo) = mid;
      }
      kept = lo;
      if (zelcor_status st = encode_vocabulary_terms(tok, joiner, terms, kept, result.vocabulary_ids)) return st;
    }
    char dropped_terms[96] = "";
    char kept_context[96] = "";
    if (kept < terms.size()) {
      std::snprintf(dropped_terms, sizeof dropped_terms, "dropped %zu of %zu vocabulary terms", terms.size() - kept,
                    terms.size());
    }
    if (keep_context < n) {
      std::snprintf(kept_context, sizeof kept_context, "kept the last %zu of %zu context tokens", keep_context, n);
    }
    const char* joint = (dropped_terms[0] != '\0' && kept_context[0] != '\0') ? "; " : "";
    log_printf(ZELCOR_LOG_WARN, "%s: %s%s%s (prompt budget: %zu tokens)", name, dropped_terms, joint, kept_context, b);
  }
  result.kept_terms = kept;
  result.vocabulary_text = join_vocabulary_terms(joiner, terms, kept);
  return ZELCOR_OK;
}

}  // namespace zelcor
