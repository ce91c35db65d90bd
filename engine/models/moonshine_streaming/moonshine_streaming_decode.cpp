#include "models/moonshine_streaming/moonshine_streaming_decode.h"

#include <chrono>

#include "core/api/log.h"
#include "core/encdec/enc_dec_text.h"
#include "models/moonshine_streaming/moonshine_streaming_cache.h"

namespace zelcor::moonshine_streaming {
namespace {

int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void publish(zelcor_session& session, const Tokenizer& vocab, const std::vector<int32_t>& tokens) {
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

int32_t decode_budget(const MoonshineStreamingHParams& hp, int32_t T_enc) {
  const int64_t budget = static_cast<int64_t>(T_enc) * hp.frame_len * 13 / 8000 + 24;
  const int32_t cap = hp.max_position_embeddings;
  if (budget < 1 || (cap > 0 && budget >= cap)) return cap;
  return static_cast<int32_t>(budget);
}

EncDecDecodeSetup decode_setup(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                               const char* caller, int32_t budget, bool dump, bool quiet) {
  EncDecDecodeSetup s;
  s.session = &session;
  s.model = &model;
  s.decoder = model.decoder.get();
  s.cache = &session.cache;
  s.caller = caller;
  s.model_positions = model.hp.max_position_embeddings;
  s.max_new = budget;
  s.eos = model.hp.eos_token_id;
  s.kv_type = cache_type(session.kv_cache_type);
  s.flash = session.decoder_flash;
  s.fixed_step_path = false;
  s.dump = dump;
  s.warn_level = quiet ? ZELCOR_LOG_DEBUG : ZELCOR_LOG_WARN;
  const int32_t cap = model.hp.max_position_embeddings;
  s.warn_truncated = [budget, cap, level = s.warn_level](int32_t tokens) {
    log_printf(
        level,
        "moonshine run: output truncated at %d tokens — decode reached the %s (%d) before end-of-stream; the "
        "transcript may be incomplete. See zelcor_capabilities.max_audio_ms.",
        tokens, cap > 0 && budget == cap ? "position cap" : "generation budget", budget);
  };
  return s;
}

int greedy_decode(const EncDecDecodeSetup& setup, const MoonshineStreamingModel& model,
                  const std::vector<float>& adapted, int32_t T_enc) {
  const std::vector<int32_t> prompt = {model.hp.decoder_start_token_id};
  EncDecDecodeOutcome out;
  const int status = enc_dec_decode_single(setup, adapted, T_enc, prompt, out);
  if (status != ZELCOR_OK) return status;
  setup.session->decode_us += steady_now_us() - out.decode_start_us;
  publish(*setup.session, model.vocab, out.tokens);
  return enc_dec_decode_status(out);
}

}  // namespace zelcor::moonshine_streaming
