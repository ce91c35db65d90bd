#include <exception>
#include <stdexcept>

#include "core/api/containment.h"
#include "core/api/log.h"
#include "core/api/record_copy.h"
#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/run/run_request.h"
#include "core/run/run_validation.h"
#include "core/run/stream_commit.h"
#include "core/run/stream_state.h"
#include "core/run/stream_update.h"
#include "core/text/prompt_text.h"
#include "zelcor.h"

namespace {

constexpr size_t kStreamParamsWithPolicy = 20;
constexpr size_t kStreamParamsWithAgreement = 24;
constexpr uint32_t kLastCommitPolicy = ZELCOR_COMMIT_STABLE_PREFIX;
constexpr uint32_t kMaxAgreement = 32;

const zelcor::arch_ops* ops_of(const zelcor_session& session) {
  return session.model != nullptr ? session.model->ops : nullptr;
}

zelcor_status read_stream_params(const zelcor_stream_params* params, zelcor_stream_params& local) {
  zelcor_stream_params_init(&local);
  if (zelcor_status status = zelcor::copy_input_record(params, ZELCOR_STREAM_PARAMS_MIN_SIZE, local))
    return status;
  if (params == nullptr) return ZELCOR_OK;
  if (params->struct_size < kStreamParamsWithPolicy) local.commit_policy = 0;
  if (params->struct_size < kStreamParamsWithAgreement) local.stable_prefix_agreement_n = 0;
  if (static_cast<uint32_t>(local.commit_policy) > kLastCommitPolicy ||
      static_cast<uint32_t>(local.stable_prefix_agreement_n) > kMaxAgreement) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  return ZELCOR_OK;
}

bool can_stream(const zelcor_session& session) {
  const zelcor::arch_ops* ops = ops_of(session);
  return ops != nullptr && session.model->caps.supports_streaming && ops->stream_begin != nullptr &&
         ops->stream_feed != nullptr && ops->stream_finalize != nullptr;
}

// The request checks of a run, with streaming's own refusals.
zelcor_status validate_stream_request(zelcor_session& session, zelcor_run_params& run,
                                      const zelcor_stream_params& stream) {
  const zelcor_model& model = *session.model;
  if (zelcor_status status = zelcor::check_run_options(session, run)) return status;
  if (run.task == ZELCOR_TASK_TRANSLATE || run.task == ZELCOR_TASK_INSTRUCT)
    return ZELCOR_ERR_UNSUPPORTED_TASK;
  if (run.prefix != nullptr && run.prefix[0] != '\0') {
    zelcor::log_printf(ZELCOR_LOG_ERROR,
                       "zelcor_stream_begin: a transcript prefix is not accepted for streaming");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (stream.ext != nullptr) {
    if (zelcor_status status = zelcor::check_extension(&model, zelcor::kExtKindStream, *stream.ext))
      return status;
  }
  zelcor::warn_unsupported_controls(model, run);
  if (zelcor_status status = zelcor::drop_unsupported_inputs(model, run)) return status;
  if (model.ops->stream_validate != nullptr) return model.ops->stream_validate(&session, &run, &stream);
  return ZELCOR_OK;
}

// Keeps the request texts in the session for the stream's lifetime and points a copy of the
// request at them.
zelcor_run_params keep_request(zelcor_session& session, const zelcor_run_params& run) {
  session.stream_language = run.language != nullptr ? run.language : "";
  session.stream_target_language = run.target_language != nullptr ? run.target_language : "";
  session.stream_prompt = run.prompt != nullptr ? run.prompt : "";
  session.stream_vocabulary = zelcor::run_params_vocabulary(&run);
  session.stream_vocabulary_ptrs.clear();
  for (const std::string& term : session.stream_vocabulary)
    session.stream_vocabulary_ptrs.push_back(term.c_str());

  zelcor_run_params resolved = run;
  resolved.language = run.language != nullptr ? session.stream_language.c_str() : nullptr;
  resolved.target_language =
      run.target_language != nullptr ? session.stream_target_language.c_str() : nullptr;
  resolved.prompt = run.prompt != nullptr ? session.stream_prompt.c_str() : nullptr;
  const bool has_terms = !session.stream_vocabulary_ptrs.empty();
  resolved.vocabulary = has_terms ? session.stream_vocabulary_ptrs.data() : nullptr;
  resolved.n_vocabulary = static_cast<int32_t>(session.stream_vocabulary_ptrs.size());
  resolved.ext = nullptr;
  resolved.prefix = nullptr;
  return resolved;
}

zelcor_status fail_stream(zelcor_session& session, zelcor_status status) {
  session.stream_state = zelcor::kStreamFailed;
  session.stream_status = status;
  return status;
}

void clear_policy_hints(zelcor_session& session) {
  session.committed_segments = 0;
  session.committed_words = 0;
  session.committed_tokens = 0;
}

}  // namespace

extern "C" {

ZELCOR_API zelcor_status zelcor_stream_begin(zelcor_session* session, const zelcor_run_params* run_params,
                                             const zelcor_stream_params* stream_params) {
  if (session == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_run_params run;
  if (zelcor_status status = zelcor::copy_run_params(run_params, run)) return status;
  zelcor_stream_params stream;
  if (zelcor_status status = read_stream_params(stream_params, stream)) return status;
  if (session->stream_state == zelcor::kStreamActive) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (!can_stream(*session)) return ZELCOR_ERR_NOT_IMPLEMENTED;

  return zelcor::contain_status("zelcor_stream_begin", [&]() -> zelcor_status {
    if (zelcor_status status = validate_stream_request(*session, run, stream)) return status;
    zelcor::start_fresh_result(*session);
    session->stream_state = zelcor::kStreamActive;
    session->commit_policy = stream.commit_policy;
    session->agreement_n = stream.stable_prefix_agreement_n;
    const zelcor_run_params resolved = keep_request(*session, run);
    const zelcor_status status = session->model->ops->stream_begin(session, &resolved, &stream);
    return status != ZELCOR_OK ? fail_stream(*session, status) : ZELCOR_OK;
  });
}

ZELCOR_API zelcor_status zelcor_stream_feed(zelcor_session* session, const float* samples, int n_samples,
                                            zelcor_stream_update* update) {
  if (zelcor_status status = zelcor::clear_update_record(update)) return status;
  if (session == nullptr || samples == nullptr || n_samples <= 0 ||
      session->stream_state != zelcor::kStreamActive) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const zelcor::arch_ops* ops = ops_of(*session);
  if (ops == nullptr || ops->stream_feed == nullptr) return ZELCOR_ERR_NOT_IMPLEMENTED;

  return zelcor::contain_status("zelcor_stream_feed", [&]() -> zelcor_status {
    const zelcor::StepStart start = zelcor::remember_step_start(*session);
    zelcor_stream_update local = zelcor::step_update_record();
    const zelcor_status status = ops->stream_feed(session, samples, n_samples, &local);
    if (status != ZELCOR_OK) {
      zelcor::copy_update_to_caller(local, update);
      return fail_stream(*session, status);
    }
    const zelcor::CommitChanges changes = zelcor::update_stream_text(*session, false);
    const bool at_finalize_only = session->commit_policy == ZELCOR_COMMIT_AT_FINALIZE;
    if (at_finalize_only) clear_policy_hints(*session);
    zelcor::report_stream_update(*session, start, changes, local);
    if (at_finalize_only) local.audio_committed_ms = 0;
    zelcor::copy_update_to_caller(local, update);
    return ZELCOR_OK;
  });
}

ZELCOR_API zelcor_status zelcor_stream_finalize(zelcor_session* session, zelcor_stream_update* update) {
  if (zelcor_status status = zelcor::clear_update_record(update)) return status;
  if (session == nullptr || session->stream_state != zelcor::kStreamActive)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const zelcor::arch_ops* ops = ops_of(*session);
  if (ops == nullptr || ops->stream_finalize == nullptr) return ZELCOR_ERR_NOT_IMPLEMENTED;

  return zelcor::contain_status("zelcor_stream_finalize", [&]() -> zelcor_status {
    const zelcor::StepStart start = zelcor::remember_step_start(*session);
    zelcor_stream_update local = zelcor::step_update_record();
    const zelcor_status status = ops->stream_finalize(session, &local);
    local.is_final = true;
    if (status != ZELCOR_OK) {
      zelcor::copy_update_to_caller(local, update);
      return fail_stream(*session, status);
    }
    const zelcor::CommitChanges changes = zelcor::update_stream_text(*session, true);
    zelcor::report_stream_update(*session, start, changes, local);
    zelcor::copy_update_to_caller(local, update);
    session->stream_state = zelcor::kStreamFinalized;
    return ZELCOR_OK;
  });
}

ZELCOR_API void zelcor_stream_reset(zelcor_session* session) {
  if (session == nullptr) return;
  const zelcor::arch_ops* ops = ops_of(*session);
  if (ops != nullptr && ops->stream_reset != nullptr) {
    try {
      ops->stream_reset(session);
    } catch (const std::exception& e) {
      zelcor::log_printf(ZELCOR_LOG_WARN, "%s: caught backend exception during teardown: %s",
                         "zelcor_stream_reset", e.what());
      return;
    } catch (...) {
      zelcor::log_printf(ZELCOR_LOG_WARN, "%s: caught unknown backend exception during teardown",
                         "zelcor_stream_reset");
      return;
    }
  }
  session->reset_result();
  session->stream_state = zelcor::kStreamIdle;
  session->aborted = false;
}

}  // extern "C"
