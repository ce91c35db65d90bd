#include "models/granite_speech5_ctc/granite5_ctc_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/backend/tensor_dump.h"
#include "core/decode/ctc_greedy.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"

namespace zelcor::granite5_ctc {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs of whitespace become one space; none is left at either end.
std::string collapse_whitespace(const std::string& raw) {
  std::string text;
  for (const char c : raw) {
    if (!is_blank_char(c)) {
      text += c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

void granite5_ctc_greedy(const float* logits, int32_t T, int32_t V, int32_t blank,
                         std::vector<CtcEmission>& emissions) {
  emissions.clear();
  if (logits == nullptr || T <= 0 || V <= 0) return;
  std::vector<int32_t> ids, frames;
  ctc_greedy_collapse(logits, T, V, blank, ids, frames);
  for (size_t i = 0; i < ids.size(); ++i) {
    const float* row = logits + static_cast<int64_t>(frames[i]) * V;
    const double top = row[ids[i]];
    double sum = 0.0;
    for (int32_t k = 0; k < V; ++k) sum += std::exp(static_cast<double>(row[k]) - top);
    emissions.push_back({ids[i], sum > 0.0 ? static_cast<float>(1.0 / sum) : 0.0f});
  }
}

void set_granite5_ctc_result(zelcor_session& session, const Tokenizer& vocab,
                             const std::vector<CtcEmission>& emissions, int64_t duration_ms) {
  session.tokens.clear();
  session.words.clear();
  session.segments.clear();
  session.full_text.clear();
  session.raw_text.clear();
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  std::vector<int32_t> ids;
  for (const CtcEmission& e : emissions) {
    TokenResult token;
    token.id = e.id;
    token.text = vocab.decode(&e.id, 1);
    token.p = e.p;
    token.word_index = -1;
    session.tokens.push_back(std::move(token));
    ids.push_back(e.id);
  }
  session.has_result = true;
  if (ids.empty()) return;
  session.raw_text = vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  session.full_text = collapse_whitespace(session.raw_text);
  SegmentResult segment;
  segment.text = session.full_text;
  segment.t1_ms = std::max<int64_t>(duration_ms, 0);
  segment.n_tokens = static_cast<int32_t>(ids.size());
  session.segments.push_back(std::move(segment));
}

void decode_granite5_ctc(Granite5CtcSession& session, const Granite5CtcModel& model, const float* logits,
                         int32_t T, int32_t V, int64_t duration_ms, int index) {
  if (debug_dump_enabled()) {
    char name[64];
    if (index < 0) {
      std::snprintf(name, sizeof(name), "dec.ctc_logits");
    } else {
      std::snprintf(name, sizeof(name), "dec.ctc_logits.b%d", index);
    }
    const int64_t shape[2] = {T, V};
    dump_host_f32(name, logits, static_cast<int64_t>(T) * V, shape, 2, "decoder.ctc_logits");
  }
  const auto began = std::chrono::steady_clock::now();
  granite5_ctc_greedy(logits, T, V, model.hp.blank_id, session.emissions);
  set_granite5_ctc_result(session, model.vocab, session.emissions, duration_ms);
  session.decode_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace zelcor::granite5_ctc
