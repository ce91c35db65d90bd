#include "core/run/stream_commit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr int32_t kDefaultAgreement = 3;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

size_t common_prefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Architectures that say themselves how much of their result is final.
bool commits_on_its_own(const zelcor_session& session) {
  const char* name =
      session.model != nullptr && session.model->ops != nullptr ? session.model->ops->name : nullptr;
  return name != nullptr &&
         (std::strcmp(name, "parakeet") == 0 || std::strcmp(name, "moonshine_streaming") == 0);
}

// Bytes of `full` covered by `committed`, cut back to a character of `full`.
size_t matched_bytes(std::string_view full, std::string_view committed) {
  const size_t n = common_prefix(full, committed);
  return n >= full.size() ? full.size() : cut_to_char_boundary(full, n);
}

// How much of the full text the architecture's token, word or segment hints make final.
size_t hinted_length(const zelcor_session& session, std::string_view full) {
  if (session.committed_tokens >= 1) {
    if (session.tokens.empty()) return 0;
    const size_t count =
        std::max<size_t>(1, std::min<size_t>(session.committed_tokens, session.tokens.size()));
    std::string committed;
    for (size_t i = 0; i < count; ++i) committed += session.tokens[i].text;
    if (starts_with(full, committed)) return committed.size();
    if (!committed.empty() && committed[0] == ' ' && (full.empty() || full[0] != ' ')) {
      const std::string_view trimmed = std::string_view(committed).substr(1);
      return starts_with(full, trimmed) ? trimmed.size() : matched_bytes(full, trimmed);
    }
    return matched_bytes(full, committed);
  }
  const bool words_final =
      session.committed_words > 0 && static_cast<size_t>(session.committed_words) >= session.words.size();
  const bool segments_final = session.committed_segments > 0 &&
                              static_cast<size_t>(session.committed_segments) >= session.segments.size();
  return words_final || segments_final ? full.size() : 0;
}

// How much the last G hypotheses (G = agreement_n, or 3 when 0) agree on; 0 until there are G.
size_t agreed_length(zelcor_session& session, std::string_view full) {
  if (session.agreement_n == 1) return full.size();
  const size_t window =
      static_cast<size_t>(session.agreement_n == 0 ? kDefaultAgreement : session.agreement_n);
  session.history.emplace_back(full);
  while (session.history.size() > window) session.history.pop_front();
  if (session.history.size() < window) return 0;
  const std::string& oldest = session.history.front();
  size_t d = oldest.size();
  for (const std::string& entry : session.history) {
    const size_t i = common_prefix(entry, oldest);
    if (i >= oldest.size()) continue;  // covers all of the oldest
    const size_t cut = cut_to_char_boundary(oldest, i);
    d = std::min(d, cut);
  }
  d = std::min(d, full.size());
  return cut_to_char_boundary(full, d);
}

size_t agreed_length_for_policy(zelcor_session& session, std::string_view full) {
  if (session.commit_policy == ZELCOR_COMMIT_AT_FINALIZE) return 0;
  if (commits_on_its_own(session)) return hinted_length(session, full);
  return agreed_length(session, full);
}

}  // namespace

size_t cut_to_char_boundary(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  while (i > 0 && is_continuation(text[i])) --i;
  return i;
}

CommitChanges update_stream_text(zelcor_session& session, bool final) {
  const std::string committed_before = session.committed_text;
  const std::string tentative_before = session.tentative_text;
  const std::string_view full = session.full_text;
  bool appended = false;

  if (!session.has_result) {
    session.tentative_text.clear();
  } else if (!final) {
    const size_t d = agreed_length_for_policy(session, full);
    const size_t h = cut_to_char_boundary(full, std::min(session.committed_bytes, full.size()));
    const size_t n = cut_to_char_boundary(full, std::min(d, full.size()));
    // Only a committed text that is still the start of the full text grows; a revised one stays.
    if (h < n && session.committed_text.size() == h && starts_with(full, session.committed_text)) {
      session.committed_text.append(full.substr(h, n - h));
      session.committed_bytes = n;
      appended = true;
    }
    const size_t tail = cut_to_char_boundary(full, std::min(session.committed_bytes, full.size()));
    session.tentative_text.assign(full.substr(tail));
  } else {
    if (session.commit_policy != ZELCOR_COMMIT_AT_FINALIZE && !session.committed_text.empty()) {
      if (starts_with(full, session.committed_text) && full.size() > session.committed_text.size()) {
        session.committed_text.append(full.substr(session.committed_text.size()));
        appended = true;
      }
    } else {
      session.committed_text.assign(full);
    }
    session.committed_bytes = full.size();
    session.tentative_text.clear();
  }

  CommitChanges changes;
  changes.committed = appended || session.committed_text != committed_before;
  changes.tentative = session.tentative_text != tentative_before;
  return changes;
}

}  // namespace zelcor
