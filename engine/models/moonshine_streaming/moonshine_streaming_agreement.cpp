#include "models/moonshine_streaming/moonshine_streaming_agreement.h"

#include <algorithm>

namespace zelcor::moonshine_streaming {
namespace {

constexpr int32_t kDefaultAgreement = 3;

size_t common_prefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

}  // namespace

int32_t agreed_prefix_tokens(std::deque<std::vector<int32_t>>& decodes, int32_t agreement_n,
                             const std::vector<int32_t>& tokens) {
  const int32_t n = agreement_n == 0 ? kDefaultAgreement : agreement_n;
  if (n == 1) return static_cast<int32_t>(tokens.size());
  decodes.push_back(tokens);
  while (decodes.size() > static_cast<size_t>(std::max(n, 1))) decodes.pop_front();
  if (decodes.size() < static_cast<size_t>(n)) return 0;
  const std::vector<int32_t>& oldest = decodes.front();
  size_t agreed = oldest.size();
  for (const std::vector<int32_t>& d : decodes) agreed = std::min(agreed, common_prefix(oldest, d));
  return static_cast<int32_t>(agreed);
}

int32_t committed_tokens_after(std::deque<std::vector<int32_t>>& decodes, int32_t agreement_n,
                               int32_t committed, const std::vector<int32_t>& tokens) {
  return std::max(committed, agreed_prefix_tokens(decodes, agreement_n, tokens));
}

}  // namespace zelcor::moonshine_streaming
