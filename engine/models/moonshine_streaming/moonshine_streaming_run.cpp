#include "models/moonshine_streaming/moonshine_streaming_run.h"

#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_text.h"
#include "models/moonshine_streaming/moonshine_streaming_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_utterance.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr const char* kCaller = "moonshine_streaming run";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool aborted(zelcor_session& session) {
  if (session.abort_callback == nullptr || session.abort_callback(session.abort_user_data) == 0) return false;
  session.aborted = true;
  return true;
}

// The decoded text, one record per token (its piece, no times) and the segment's token range.
void publish(MoonshineStreamingSession& session, const Tokenizer& vocab, const std::vector<int32_t>& tokens) {
  publish_decoded_text(session, vocab, tokens);
  if (tokens.empty()) return;
  for (int32_t id : tokens) {
    TokenResult t;
    t.id = id;
    t.text = vocab.decode(&id, 1);
    t.word_index = -1;
    session.tokens.push_back(t);
  }
  session.segments.front().n_tokens = static_cast<int32_t>(tokens.size());
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  (void)params;
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  const auto& model = static_cast<const MoonshineStreamingModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  session.reset_result();
  if (aborted(session)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  session.mel_us = session.encode_us = session.decode_us = 0;

  EncodedUtterance u;
  if (int status = encode_utterance(session, model, samples, n_samples, true, kCaller, u)) return status;
  if (aborted(session)) return ZELCOR_ERR_ABORTED;
  const std::vector<int32_t> prompt = {model.hp.decoder_start_token_id};
  EncDecDecodeOutcome out;
  const int status =
      enc_dec_decode_single(decode_setup(session, model, kCaller, decode_budget(model.hp, u.T_enc)),
                            u.adapted, u.T_enc, prompt, out);
  if (status != ZELCOR_OK) return status;
  session.decode_us += now_us() - out.decode_start_us;
  publish(session, model.vocab, out.tokens);
  return enc_dec_decode_status(out);
}

}  // namespace zelcor::moonshine_streaming
