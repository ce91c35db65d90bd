#include "models/medasr/medasr_decode.h"

#include <utility>

#include "core/decode/ctc_greedy.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "zelcor.h"

namespace zelcor::medasr {
namespace {

bool never_emitted(int32_t id) { return id >= 1 && id <= 3; }

}  // namespace

void medasr_ctc_greedy(const float* logits, int32_t V, int32_t T, int32_t blank, std::vector<int32_t>& ids,
                       std::vector<int32_t>& frames) {
  ctc_greedy_collapse(logits, T, V, blank, ids, frames);
  // A withheld id still ends a run of repeats, so it is dropped only after the collapse.
  size_t kept = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (never_emitted(ids[i])) continue;
    ids[kept] = ids[i];
    frames[kept] = frames[i];
    ++kept;
  }
  ids.resize(kept);
  frames.resize(kept);
}

void set_medasr_result(zelcor_session& session, const Tokenizer& vocab, const std::vector<int32_t>& ids,
                       const std::vector<int32_t>& frames) {
  session.raw_text = vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  session.full_text = session.raw_text.starts_with(' ') ? session.raw_text.substr(1) : session.raw_text;
  session.has_result = true;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;
  session.tokens.clear();
  session.segments.clear();
  session.words.clear();
  for (size_t i = 0; i < ids.size(); ++i) {
    TokenResult token;
    token.id = ids[i];
    token.text = vocab.piece(ids[i]);
    token.p = 0.0f;
    token.t0_ms = kTokenStepMs * frames[i];
    token.t1_ms = token.t0_ms + kTokenStepMs;
    token.seg_index = 0;
    token.word_index = -1;
    session.tokens.push_back(std::move(token));
  }
}

}  // namespace zelcor::medasr
