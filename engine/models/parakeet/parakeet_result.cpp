#include "models/parakeet/parakeet_result.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/session.h"

namespace zelcor::parakeet {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

bool letters(std::string_view s, size_t from, size_t to, bool lower_only) {
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (lower_only ? !std::islower(c) : !std::isalpha(c)) return false;
  }
  return true;
}

bool locale_tag(std::string_view p) {
  if (p.size() < 7 || p.front() != '<' || p.back() != '>') return false;
  const size_t dash = p.find('-');
  if (dash == std::string_view::npos) return false;
  const size_t lang = dash - 1, region = p.size() - dash - 2;
  return lang >= 2 && lang <= 3 && region >= 2 && region <= 4 && letters(p, 1, dash, true) &&
         letters(p, dash + 1, p.size() - 1, false);
}

std::string normalize_spaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int64_t round_ms(double ms) { return static_cast<int64_t>(std::round(ms)); }

}  // namespace

bool is_tag_token(const Tokenizer& vocab, int32_t id) { return vocab.is_special(id) || locale_tag(vocab.piece(id)); }

double frame_ms(int32_t subsampling_factor, int32_t hop_length, int32_t sample_rate) {
  return static_cast<double>(subsampling_factor) * 1000.0 * static_cast<double>(hop_length) /
         static_cast<double>(sample_rate);
}

void fill_result(zelcor_session& session, const Tokenizer& vocab, std::span<const EmittedToken> emitted,
                 double ms_per_frame, const zelcor_run_params* params) {
  const bool keep_special = params != nullptr && params->keep_special_tags;
  std::vector<int32_t> all, kept;
  std::vector<const EmittedToken*> kept_tokens;
  for (const EmittedToken& e : emitted) {
    all.push_back(e.id);
    if (!keep_special && is_tag_token(vocab, e.id)) continue;
    kept.push_back(e.id);
    kept_tokens.push_back(&e);
  }
  session.raw_text = vocab.decode(all.data(), static_cast<int64_t>(all.size()));
  int32_t kind = params != nullptr ? params->timestamps : ZELCOR_TIMESTAMPS_AUTO;
  if (kind == ZELCOR_TIMESTAMPS_AUTO) kind = ZELCOR_TIMESTAMPS_TOKEN;
  session.timestamp_kind = kind;
  session.has_result = true;
  if (kept.empty()) return;

  for (size_t i = 0; i < kept.size(); ++i) {
    const EmittedToken& e = *kept_tokens[i];
    TokenResult t;
    t.id = e.id;
    t.p = e.confidence;
    t.text = vocab.decode(&e.id, 1);
    t.t0_ms = round_ms(ms_per_frame * e.frame);
    t.t1_ms = round_ms(ms_per_frame * (static_cast<double>(e.frame) + e.duration));
    const bool opens = session.words.empty() || vocab.piece(e.id).starts_with(kWordStart);
    if (opens) {
      WordResult w;
      w.t0_ms = t.t0_ms;
      w.first_token = static_cast<int32_t>(i);
      session.words.push_back(w);
    }
    WordResult& w = session.words.back();
    w.t1_ms = t.t1_ms;
    ++w.n_tokens;
    t.word_index = static_cast<int32_t>(session.words.size()) - 1;
    session.tokens.push_back(std::move(t));
  }
  for (WordResult& w : session.words) {
    w.text = vocab.decode(kept.data() + w.first_token, w.n_tokens);
    if (!w.text.empty() && w.text.front() == ' ') w.text.erase(0, 1);
  }
  session.full_text = normalize_spaces(vocab.decode(kept.data(), static_cast<int64_t>(kept.size())));

  SegmentResult s;
  s.text = session.full_text;
  s.t0_ms = session.tokens.front().t0_ms;
  s.t1_ms = session.tokens.back().t1_ms;
  s.n_words = static_cast<int32_t>(session.words.size());
  s.n_tokens = static_cast<int32_t>(session.tokens.size());
  session.segments.push_back(std::move(s));
  apply_timestamp_kind(session, kind);
}

void apply_timestamp_kind(zelcor_session& session, int32_t kind) {
  for (SegmentResult& s : session.segments) {
    if (kind == ZELCOR_TIMESTAMPS_NONE) s.t0_ms = s.t1_ms = 0;
    if (kind != ZELCOR_TIMESTAMPS_TOKEN) s.first_token = s.n_tokens = 0;
    if (kind == ZELCOR_TIMESTAMPS_NONE || kind == ZELCOR_TIMESTAMPS_SEGMENT) s.first_word = s.n_words = 0;
  }
  if (kind != ZELCOR_TIMESTAMPS_TOKEN) session.tokens.clear();
  if (kind == ZELCOR_TIMESTAMPS_WORD) {
    for (WordResult& w : session.words) w.first_token = w.n_tokens = 0;
  } else if (kind != ZELCOR_TIMESTAMPS_TOKEN) {
    session.words.clear();
  }
}

void rebuild_stream_result(zelcor_session& session, const Tokenizer& vocab, std::span<const EmittedToken> emitted,
                           double ms_per_frame, bool keep_special, int64_t clamp_ms) {
  session.tokens.clear();
  session.words.clear();
  session.segments.clear();
  session.full_text.clear();
  session.raw_text.clear();
  if (emitted.empty()) {
    session.has_result = false;
    session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
    return;
  }
  std::vector<int32_t> all, kept;
  for (const EmittedToken& e : emitted) {
    all.push_back(e.id);
    if (!keep_special && is_tag_token(vocab, e.id)) continue;
    kept.push_back(e.id);
    TokenResult t;
    t.id = e.id;
    t.p = e.confidence;
    t.text = vocab.decode(&e.id, 1);
    t.t0_ms = round_ms(ms_per_frame * e.frame);
    t.t1_ms = round_ms(ms_per_frame * (static_cast<double>(e.frame) + e.duration));
    if (clamp_ms >= 0) {
      t.t1_ms = std::min(t.t1_ms, clamp_ms);
      t.t0_ms = std::min(t.t0_ms, t.t1_ms);
    }
    t.word_index = -1;
    session.tokens.push_back(std::move(t));
  }
  session.full_text = normalize_spaces(vocab.decode(kept.data(), static_cast<int64_t>(kept.size())));
  session.raw_text = vocab.decode(all.data(), static_cast<int64_t>(all.size()));
  session.timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;
  session.has_result = true;
}

}  // namespace zelcor::parakeet
