#include "core/model/session.h"

#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/guarded_free.h"
#include "core/model/model.h"

zelcor_session::~zelcor_session() { free_run_scratch(); }

void zelcor_session::release_run_buffers() {}

void zelcor_session::free_run_scratch() {
  zelcor::guarded_sched_free(scratch_sched);
  scratch_sched = nullptr;
  if (scratch_ctx != nullptr) {
    ggml_free(scratch_ctx);
    scratch_ctx = nullptr;
  }
}

void zelcor_session::reset_result() {
  clear_result();
  stream_revision = 0;
  committed_segments = 0;
  committed_words = 0;
  committed_tokens = 0;
  stream_status = 0;
  input_received_us = 0;
  audio_committed_us = 0;
  commit_policy = 0;
  agreement_n = 0;
  committed_bytes = 0;
  committed_text.clear();
  tentative_text.clear();
  history.clear();
}

void zelcor_session::clear_result() {
  tokens.clear();
  words.clear();
  segments.clear();
  speaker_segments.clear();
  full_text.clear();
  raw_text.clear();
  language.clear();
  timestamp_kind = 0;
  has_result = false;
}

namespace zelcor {

void destroy_session(zelcor_session* session) {
  if (session == nullptr) return;
  zelcor_model* owned = session->owns_model ? session->model : nullptr;
  delete session;
  delete owned;
}

}  // namespace zelcor

bool zelcor::abort_requested(zelcor_session& session) {
  if (session.abort_callback == nullptr || session.abort_callback(session.abort_user_data) == 0) return false;
  session.aborted = true;
  return true;
}
