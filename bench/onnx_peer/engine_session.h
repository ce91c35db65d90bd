#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::bench {

// How a session of EngineSession is made and what ends a run: the decoder context (0: the model's)
// and the K/V cache type (zelcor_session_params' codes, 0: the architecture's), and the statuses
// besides ZELCOR_OK a run counts as done on (e.g. ZELCOR_ERR_OUTPUT_TRUNCATED for a decode cut at
// the end of its context, its tokens published).
struct EngineOptions {
  int32_t n_ctx = 0;
  int32_t kv_cache_type = 0;
  std::vector<int> finished;
};

// A model of ours on the CPU with one session computing with `threads` threads.
class EngineSession {
 public:
  EngineSession(const std::string& path, int threads, const EngineOptions& options = {});
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  bool ok() const { return session_ != nullptr; }

  // Milliseconds of a whole zelcor_run less its mel front end; negative on failure.
  double run(const std::vector<float>& audio);
  // The calling thread's processor time of the last run, less the mel front end's wall time: the run's
  // time without the time slices other processes took, when it computes on this thread alone.
  double cpu_ms() const { return cpu_ms_; }
  // The milliseconds of the last run's encoder graph and of its decoding, as the session timed them.
  double encode_ms() const { return timings_.encode_ms; }
  double decode_ms() const { return timings_.decode_ms; }
  // The text of the last run.
  std::string text() const;

 protected:
  zelcor_model* model() const { return model_; }
  zelcor_session* session() const { return session_; }

 private:
  zelcor_model* model_ = nullptr;
  zelcor_session* session_ = nullptr;
  std::vector<int> finished_;
  zelcor_timings timings_{};
  double cpu_ms_ = 0;
};

}  // namespace zelcor::bench
