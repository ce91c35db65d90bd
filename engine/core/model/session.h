#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/model/session_results.h"
#include "zelcor.h"

struct ggml_backend_sched;
struct ggml_context;

// Base class of every architecture's session.
struct zelcor_session {
  zelcor_session() = default;
  zelcor_session(const zelcor_session&) = delete;
  zelcor_session& operator=(const zelcor_session&) = delete;
  // Frees the per-run scratch; the result lists and stream state go with the object.
  virtual ~zelcor_session();
  // Frees per-run scratch buffers of the architecture; the base has none.
  virtual void release_run_buffers();

  // Frees the per-run ggml scheduler and context.
  void free_run_scratch();

  // Empties the result and the stream's texts, history, hints and counters before a run or a
  // stream begins. The stream state, the three flags and the request copies are left to the caller.
  void reset_result();

  // Empties the result alone (tokens, words, segments, texts, language, timestamp kind, valid flag),
  // as a decode does before it publishes; a stream's texts, hints and counters stay.
  void clear_result();

  zelcor_model* model = nullptr;
  bool owns_model = false;  // freeing the session also frees the model
  int32_t n_threads = 0;
  int32_t n_ctx = 0;
  int32_t kv_cache_type = 0;
  int64_t mel_us = 0;
  int64_t encode_us = 0;
  int64_t decode_us = 0;

  std::vector<zelcor::TokenResult> tokens;
  std::vector<zelcor::WordResult> words;
  std::vector<zelcor::SegmentResult> segments;
  std::vector<zelcor::SpeakerSegmentResult> speaker_segments;
  std::string full_text;
  std::string raw_text;
  std::vector<zelcor::BatchItemResult> batch_results;
  std::string language;
  int32_t timestamp_kind = 0;
  bool has_result = false;

  int (*abort_callback)(void* user_data) = nullptr;  // non-zero aborts
  void* abort_user_data = nullptr;

  // Stream state.
  bool aborted = false;
  bool capped = false;  // an utterance of a batched run ended on status 18 or 19
  bool stream_flag = false;
  int32_t stream_state = 0;  // 0 idle, 1 active, 2 finalized, 3 failed
  int32_t stream_revision = 0;
  int32_t committed_segments = 0;
  int32_t committed_words = 0;
  int32_t committed_tokens = 0;
  int32_t stream_status = 0;
  int64_t input_received_us = 0;
  int64_t audio_committed_us = 0;
  int32_t commit_policy = 0;
  int32_t agreement_n = 0;
  std::string stream_language;
  std::string stream_target_language;
  std::vector<std::string> stream_vocabulary;
  std::vector<const char*> stream_vocabulary_ptrs;
  std::string stream_prompt;
  std::string committed_text;
  std::string tentative_text;
  size_t committed_bytes = 0;
  std::deque<std::string> history;

  ggml_backend_sched* scratch_sched = nullptr;
  ggml_context* scratch_ctx = nullptr;
};

namespace zelcor {

// Destroys a session as zelcor_session_free does: the session, then its model when it owns it.
void destroy_session(zelcor_session* session);

// Asks the session's abort callback, when one is installed; a nonzero answer sets the aborted flag
// and gives true.
bool abort_requested(zelcor_session& session);

}  // namespace zelcor
