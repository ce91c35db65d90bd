#include "scripted_architecture.h"

#include <stdexcept>

#include "core/text/prompt_text.h"

namespace zelcor::runtest {
namespace {

int scripted_run(zelcor_session* session, const float* samples, int n_samples,
                 const zelcor_run_params* params) {
  Script& s = script();
  ++s.run_calls;
  s.last_params = *params;
  s.last_vocabulary = run_params_vocabulary(params);
  s.last_prompt = params->prompt != nullptr ? std::optional<std::string>(params->prompt) : std::nullopt;
  s.last_samples.assign(samples, samples + n_samples);
  if (s.run_sets_result) {
    session->full_text = s.run_text;
    session->has_result = true;
  }
  session->decode_us = 5000;
  if (s.run_throws) throw std::runtime_error("scripted run failure");
  return s.run_status;
}

int scripted_validate_request(zelcor_session*, const zelcor_run_params*) {
  return script().validate_request_status;
}

bool scripted_accepts_ext(const zelcor_model*, int, uint32_t) { return script().accepts_ext; }

int scripted_stream_validate(zelcor_session*, const zelcor_run_params*, const zelcor_stream_params*) {
  return script().stream_validate_status;
}

int scripted_stream_begin(zelcor_session*, const zelcor_run_params* params, const zelcor_stream_params*) {
  Script& s = script();
  ++s.begin_calls;
  s.last_params = *params;
  s.last_vocabulary = run_params_vocabulary(params);
  s.last_prompt = params->prompt != nullptr ? std::optional<std::string>(params->prompt) : std::nullopt;
  s.begin_language =
      params->language != nullptr ? std::optional<std::string>(params->language) : std::nullopt;
  return s.stream_begin_status;
}

int play_step(zelcor_session* session, zelcor_stream_update* update) {
  Script& s = script();
  if (s.steps.empty()) throw std::logic_error("no scripted step left");
  const ScriptedStep step = s.steps.front();
  s.steps.pop_front();
  if (step.throws) throw std::runtime_error("scripted step failure");
  if (step.status != 0) return step.status;
  session->full_text = step.full;
  session->has_result = step.has_result;
  session->tokens.clear();
  for (const std::string& text : step.tokens) session->tokens.push_back(TokenResult{.text = text});
  session->words.assign(static_cast<size_t>(step.words), WordResult{});
  session->committed_tokens = step.committed_tokens;
  session->committed_words = step.committed_words;
  session->committed_segments = step.committed_segments;
  if (step.counts_revision) ++session->stream_revision;
  if (step.marks_changed) update->result_changed = true;
  update->audio_committed_ms = step.audio_committed_ms;
  return 0;
}

int scripted_stream_feed(zelcor_session* session, const float*, int, zelcor_stream_update* update) {
  return play_step(session, update);
}

int scripted_stream_finalize(zelcor_session* session, zelcor_stream_update* update) {
  return play_step(session, update);
}

void scripted_stream_reset(zelcor_session*) {
  Script& s = script();
  ++s.reset_calls;
  if (s.reset_throws) throw std::runtime_error("scripted reset failure");
}

constexpr arch_ops streaming_ops(const char* name) {
  return arch_ops{name,
                  nullptr,
                  nullptr,
                  &scripted_run,
                  nullptr,
                  &scripted_stream_validate,
                  &scripted_stream_begin,
                  &scripted_stream_feed,
                  &scripted_stream_finalize,
                  &scripted_stream_reset,
                  &scripted_accepts_ext,
                  &scripted_validate_request};
}

const arch_ops kParakeet = streaming_ops("parakeet");
const arch_ops kVoxtral = streaming_ops("voxtral_realtime");
const arch_ops kBatchOnly = {"scripted_batch", nullptr, nullptr, &scripted_run, nullptr, nullptr,
                             nullptr,          nullptr, nullptr, nullptr,       nullptr, nullptr};

}  // namespace

Script& script() {
  static Script s;
  return s;
}

const arch_ops& parakeet_ops() { return kParakeet; }
const arch_ops& voxtral_realtime_ops() { return kVoxtral; }
const arch_ops& batch_only_ops() { return kBatchOnly; }

std::unique_ptr<ScriptedModel> make_model(const arch_ops& ops) {
  auto model = std::make_unique<ScriptedModel>();
  model->ops = &ops;
  model->variant = "test";
  model->caps.native_sample_rate = 16000;
  model->caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_AUTO;
  model->caps.supports_streaming = true;
  return model;
}

}  // namespace zelcor::runtest
