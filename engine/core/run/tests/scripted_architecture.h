#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"

// A test architecture whose runs and stream steps produce scripted results, so the core's
// checks and commit rules can be driven without a real model.
namespace zelcor::runtest {

// What one stream feed or finalize leaves in the session.
struct ScriptedStep {
  std::string full;                 // the full text after the step
  std::vector<std::string> tokens;  // token texts of the result
  int32_t words = 0;                // number of words in the result
  int32_t committed_tokens = 0;
  int32_t committed_words = 0;
  int32_t committed_segments = 0;
  bool has_result = true;
  int status = 0;
  bool throws = false;
  bool counts_revision = false;  // the architecture raises the revision itself
  bool marks_changed = false;    // the architecture sets result_changed
  int64_t audio_committed_ms = 0;
};

struct Script {
  // Batch runs.
  int run_status = 0;
  bool run_throws = false;
  bool run_sets_result = true;
  std::string run_text = "scripted text";
  int validate_request_status = 0;
  bool accepts_ext = true;
  int run_calls = 0;
  int releases = 0;
  zelcor_run_params last_params{};
  std::vector<std::string> last_vocabulary;
  std::optional<std::string> last_prompt;
  std::vector<float> last_samples;

  // Streams.
  int stream_validate_status = 0;
  int stream_begin_status = 0;
  bool reset_throws = false;
  int begin_calls = 0;
  int reset_calls = 0;
  std::optional<std::string> begin_language;
  std::deque<ScriptedStep> steps;  // consumed by feeds and finalize, in order
};

// The script the architecture follows; reset by each test's fixture.
Script& script();

// Operation records: "parakeet" commits on its own hints, "voxtral_realtime" by agreement;
// both fill every stream slot. "scripted_batch" fills no stream slot.
const arch_ops& parakeet_ops();
const arch_ops& voxtral_realtime_ops();
const arch_ops& batch_only_ops();

struct ScriptedModel : zelcor_model {
  const Tokenizer* tokenizer() const override { return vocab ? &*vocab : nullptr; }
  std::optional<Tokenizer> vocab;
};

struct ScriptedSession : zelcor_session {
  void release_run_buffers() override { ++script().releases; }
};

// A streaming-capable model on `ops` at 16 kHz with automatic timestamps and no features.
std::unique_ptr<ScriptedModel> make_model(const arch_ops& ops);

}  // namespace zelcor::runtest
