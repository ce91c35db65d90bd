#include "models/parakeet/stream/parakeet_stream.h"

#include "core/api/log.h"
#include "core/model/arch_ops.h"
#include "core/model/session.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/stream/buffered_stream.h"
#include "models/parakeet/stream/cache_aware_stream.h"
#include "models/parakeet/stream/stream_geometry.h"

namespace zelcor::parakeet {
namespace {

constexpr int64_t kStreamSampleRate = 16000;

const ParakeetModel* model_of(const zelcor_session* session) {
  if (session == nullptr || session->model == nullptr) return nullptr;
  const auto* model = static_cast<const ParakeetModel*>(session->model);
  return model->backend != nullptr ? model : nullptr;
}

// 0 when the model's style and head can stream; 2 otherwise (logged for the head).
int check_streamable(const ParakeetModel& model) {
  const AttContextStyle style = model.hp.att_context_style;
  if (style != AttContextStyle::ChunkedLimited && style != AttContextStyle::ChunkedLimitedWithRc)
    return ZELCOR_ERR_NOT_IMPLEMENTED;
  if (model.hp.head_kind != HeadKind::Rnnt) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet: streaming requires an RNN-T head");
    return ZELCOR_ERR_NOT_IMPLEMENTED;
  }
  return ZELCOR_OK;
}

bool buffered_style(const ParakeetModel& model) {
  return model.hp.att_context_style == AttContextStyle::ChunkedLimitedWithRc;
}

}  // namespace

int stream_validate(zelcor_session* session, const zelcor_run_params*, const zelcor_stream_params* params) {
  const ParakeetModel* model = model_of(session);
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = check_streamable(*model)) return status;
  if (buffered_style(*model)) {
    BufferedWindow window;
    return resolve_buffered_window(model->hp, params, window);
  }
  int32_t left = 0, right = 0;
  return resolve_stream_ext(model->hp, params, left, right);
}

int stream_begin(zelcor_session* base, const zelcor_run_params* run, const zelcor_stream_params* params) {
  const ParakeetModel* model = model_of(base);
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = check_streamable(*model)) return status;
  auto& session = static_cast<ParakeetSession&>(*base);
  ParakeetStreamState& st = session.stream;
  st.received = 0;
  st.samples.clear();
  session.emitted.clear();
  zelcor_run_params_init(&st.params);
  if (run != nullptr) st.params = *run;
  stream_reset_decoder(session, *model);
  if (buffered_style(*model)) {
    st.buffered = true;
    return buffered_begin(session, *model, params);
  }
  st.buffered = false;
  int32_t left = 0, right = 0;
  if (int status = resolve_stream_ext(model->hp, params, left, right)) return status;
  if (run != nullptr && run->diarize && model->diarizer != nullptr) {
    log_printf(ZELCOR_LOG_WARN,
               "parakeet: diarize=ON is not yet supported on the streaming API; the stream is decoded single-speaker "
               "(use zelcor_run for multitalker)");
  }
  return cache_aware_begin(session, *model, left, right);
}

int stream_feed(zelcor_session* base, const float* samples, int n_samples, zelcor_stream_update* update) {
  if (base == nullptr || samples == nullptr || n_samples <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<ParakeetSession&>(*base);
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  ParakeetStreamState& st = session.stream;
  st.samples.insert(st.samples.end(), samples, samples + n_samples);
  st.received += n_samples;
  session.input_received_us = st.received * 1000000 / kStreamSampleRate;
  const ParakeetModel* model = model_of(base);
  if (model == nullptr || model->frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (st.buffered) return buffered_feed(session, *model, update);
  return cache_aware_feed(session, *model, update);
}

int stream_finalize(zelcor_session* base, zelcor_stream_update* update) {
  const ParakeetModel* model = model_of(base);
  if (model == nullptr || model->frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<ParakeetSession&>(*base);
  if (session.stream.buffered) return buffered_finalize(session, *model, update);
  return cache_aware_finalize(session, *model, update);
}

void stream_reset(zelcor_session* base) {
  if (base == nullptr) return;
  auto& session = static_cast<ParakeetSession&>(*base);
  session.stream.samples.clear();
  session.stream.received = 0;
}

bool accepts_ext(const zelcor_model* base, int kind, uint32_t tag) {
  if (base == nullptr || kind != kExtKindStream) return false;
  const auto& model = static_cast<const ParakeetModel&>(*base);
  switch (model.hp.att_context_style) {
    case AttContextStyle::ChunkedLimited:
      return tag == ZELCOR_PARAKEET_STREAM_EXT_TAG;
    case AttContextStyle::ChunkedLimitedWithRc:
      return tag == ZELCOR_PARAKEET_BUFFERED_STREAM_EXT_TAG;
    case AttContextStyle::Regular:
      break;
  }
  return false;
}

}  // namespace zelcor::parakeet
