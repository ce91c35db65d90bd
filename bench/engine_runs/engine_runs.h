#pragma once

// What the engine benchmarks share: a model file written and loaded once per process, a session
// per thread count, and the timed run loop with its counters.

#include <benchmark/benchmark.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::bench {

// `seconds` of seeded 16 kHz noise, the same input for every benchmark.
std::vector<float> seeded_audio(double seconds);

// The model `write` puts into the file it is given ("<file_name>" in the temporary folder),
// loaded on the CPU once per file name for the whole process; null when the load failed. The
// file is removed once loaded.
zelcor_model* cached_model(const std::string& file_name, const std::function<void(const std::string& path)>& write);

// A session with `threads` threads, freed with the object; null (and the benchmark skipped with
// an error) when it cannot be made.
class BenchSession {
 public:
  BenchSession(benchmark::State& state, zelcor_model* model, int threads);
  ~BenchSession();
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;
  zelcor_session* get() const { return session_; }

 private:
  zelcor_session* session_ = nullptr;
};

// Wall time and the run's own phase times, summed over the iterations.
struct RunTotals {
  double seconds = 0.0;
  double mel_ms = 0.0;
  double encode_ms = 0.0;
  double decode_ms = 0.0;
};

// Runs `audio` once per iteration; `also_accepted` are statuses besides OK that count as a run.
// None (the benchmark skipped with an error) when a run failed.
std::optional<RunTotals> time_runs(benchmark::State& state, zelcor_session* session, const std::vector<float>& audio,
                                   const zelcor_run_params* params = nullptr,
                                   std::initializer_list<zelcor_status> also_accepted = {});

// Per-run averages: "rtf" (wall time over the audio's length), "mel_ms", "encode_ms" and "decode_ms".
void publish_run_counters(benchmark::State& state, const RunTotals& totals, double audio_seconds);

}  // namespace zelcor::bench
