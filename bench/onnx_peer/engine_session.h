#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::bench {

// A model of ours on the CPU with one session computing with `threads` threads. A run ending in one of
// `finished` (e.g. ZELCOR_ERR_OUTPUT_TRUNCATED for a decode cut at its position cap) counts as done
// like ZELCOR_OK.
class EngineSession {
 public:
  EngineSession(const std::string& path, int threads, std::initializer_list<int> finished = {});
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  bool ok() const { return session_ != nullptr; }

  // Milliseconds of a whole zelcor_run less its mel front end; negative on failure.
  double run(const std::vector<float>& audio);
  // The calling thread's processor time of the last run, less the mel front end's wall time: the run's
  // time without the time slices other processes took, when it computes on this thread alone.
  double cpu_ms() const { return cpu_ms_; }
  // The text of the last run.
  std::string text() const;
  // The engine's own timings of the last run.
  const zelcor_timings& timings() const { return timings_; }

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
