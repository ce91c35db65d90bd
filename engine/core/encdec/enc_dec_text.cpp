#include "core/encdec/enc_dec_text.h"

#include <string>

#include "core/batch/batched_decode.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// The decoded text and the same without one leading space.
struct DecodedText {
  std::string raw, text;
};

DecodedText decoded_text(const Tokenizer& vocab, const std::vector<int32_t>& tokens) {
  DecodedText t;
  t.raw = vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  t.text = t.raw;
  if (!t.text.empty() && t.text.front() == ' ') t.text.erase(0, 1);
  return t;
}

}  // namespace

void publish_decoded_text(zelcor_session& session, const Tokenizer& vocab,
                          const std::vector<int32_t>& tokens) {
  if (tokens.empty()) return;
  const DecodedText t = decoded_text(vocab, tokens);
  session.raw_text = t.raw;
  SegmentResult segment;
  segment.text = t.text;
  session.segments.push_back(segment);
  session.full_text = t.text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
}

BatchItemResult decoded_batch_item(const Tokenizer& vocab, const std::vector<int32_t>& tokens,
                                   int32_t reason) {
  BatchItemResult item;
  const DecodedText t = decoded_text(vocab, tokens);
  item.raw_text = t.raw;
  if (!tokens.empty()) {
    SegmentResult segment;
    segment.text = t.text;
    item.segments.push_back(segment);
  }
  item.full_text = t.text;
  item.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  item.has_result = !tokens.empty();
  item.status = reason == kDecodeRepetition ? ZELCOR_ERR_REPETITION
                : reason == kDecodeCapped   ? ZELCOR_ERR_OUTPUT_TRUNCATED
                                            : ZELCOR_OK;
  return item;
}

}  // namespace zelcor
