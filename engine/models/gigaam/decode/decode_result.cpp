#include <chrono>
#include <cstdio>
#include <string>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam {
namespace {

void dump_encoder_rows(const float* rows, int32_t T, int32_t d_model, int32_t utterance) {
  if (!debug_dump_enabled() || rows == nullptr || T < 1 || d_model < 1) return;
  char name[64];
  if (utterance >= 0) {
    std::snprintf(name, sizeof(name), "dec.enc_out.b%d", utterance);
  } else {
    std::snprintf(name, sizeof(name), "dec.enc_out");
  }
  const int64_t shape[2] = {T, d_model};
  dump_host_f32(name, rows, static_cast<int64_t>(T) * d_model, shape, 2, "decoder.enc_out");
}

void store_result(zelcor_session& session, const Tokenizer& tokenizer, const GigaamDecoded& decoded) {
  session.raw_text = tokenizer.decode(decoded.ids.data(), static_cast<int64_t>(decoded.ids.size()));
  session.full_text = session.raw_text;
  if (!session.full_text.empty() && session.full_text.front() == ' ') session.full_text.erase(0, 1);
  session.has_result = true;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;

  session.tokens.clear();
  session.tokens.reserve(decoded.ids.size());
  for (size_t k = 0; k < decoded.ids.size(); ++k) {
    TokenResult token;
    token.id = decoded.ids[k];
    token.p = 0.0f;
    token.t0_ms = kGigaamFrameMs * decoded.frames[k];
    token.t1_ms = token.t0_ms + kGigaamFrameMs;
    token.seg_index = 0;
    token.word_index = -1;
    token.text = tokenizer.piece(token.id);
    session.tokens.push_back(std::move(token));
  }
}

}  // namespace

zelcor_status decode_gigaam(zelcor_session& session, const GigaamHostDecoder& host,
                            const GigaamHeadDims& dims, const Tokenizer& tokenizer, const float* rows,
                            int32_t T, int32_t d_model, int32_t utterance) {
  const auto began = std::chrono::steady_clock::now();
  dump_encoder_rows(rows, T, d_model, utterance);
  if (d_model != dims.d_model) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam decoder: encoder width %d != d_model %d", d_model, dims.d_model);
    return 1;
  }

  GigaamDecoded decoded;
  const zelcor_status status =
      dims.head_kind == kGigaamHeadCtc
          ? decode_gigaam_ctc(host, dims, rows, T, decoded)
          : decode_gigaam_rnnt(host, dims, rows, T, kGigaamMaxSymbolsPerFrame, session.n_threads, decoded);
  if (status != ZELCOR_OK) return status;
  session.decode_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();

  store_result(session, tokenizer, decoded);
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
