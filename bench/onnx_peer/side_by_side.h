#pragma once

#include <onnxruntime_cxx_api.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peer_figures.h"
#include "precisions.h"

namespace zelcor::bench {

// The options of a benchmark that sets our engine beside onnxruntime.
struct SideBySideOptions {
  std::vector<std::string> dims{"released", "tiny"};
  std::vector<int> threads{1, 4};
  std::vector<int> seconds{10, 30};
  std::vector<std::string> precisions{"f32", "q8_0", "q4_k"};
  int runs = 7;
  int settle_ms = 100;
  std::string cache;
};

// Reads "--dims a,b --threads 1,4 --seconds 10,30 --runs N --precisions f32,q8_0,q4_k --settle-ms N
// --cache DIR"; `extra` takes the keys a benchmark adds and says whether it knew the key. Returns 0,
// or 2 after printing an unknown option or precision.
int parse_side_by_side_options(
    int argc, char** argv, SideBySideOptions& o,
    const std::function<bool(const std::string& key, const std::string& value)>& extra);

// The machine report and onnxruntime's version, the head of every benchmark's output.
void print_peer_report();

// Runs the model maker `script` with /usr/bin/python3 and `args` (its output on stderr): whether it
// succeeded.
bool run_model_maker(const std::string& script, const std::string& args);

// Both sides' wall times and the calling thread's processor times.
struct PairTimes {
  Stats ours;
  Stats ort;
  Stats ours_cpu;
  Stats ort_cpu;
  bool ok = false;
};

// The medians of both sides' encoder and decoding milliseconds over a row's timed runs.
struct SplitMedians {
  double ours_encode = 0, ours_decode = 0, peer_encode = 0, peer_decode = 0;
};

// A side's run: its milliseconds (ours negative on failure), its processor milliseconds in `cpu`.
using TimedRun = std::function<double(double& cpu)>;

// `runs` runs of each side, alternately and ours first, each after `settle_ms` of sleep so that
// onnxruntime's workers, which keep spinning for a while after a run, and ours are idle when the next
// one starts. Nothing is ok when a run of ours fails.
PairTimes time_alternately(const TimedRun& ours, const TimedRun& ort, int runs, int settle_ms);

// On one thread, where both sides compute on the calling thread alone, the ratio of the medians of
// their processor time (onnxruntime / ours: the wall-time ratio without the time slices other
// processes took) as a column of 6; dashes on more threads.
std::string cpu_ratio_column(const PairTimes& times, int threads);

// Onnxruntime's F32 encoder output on the seeded audio of each length in seconds, the reference of
// the deviations.
using References = std::map<int, std::vector<float>>;

// The gate of an F32 row: false (the reason on stderr) when the outputs both sides are compared on
// (`compared`: "encoder", ...) differ by more than `tolerance` at most or the heads' results (`what`:
// "tokens", "text") are not the same; otherwise the peer's output becomes the reference of `seconds`.
// A quantised row always passes.
bool f32_gate(bool quantised, const char* compared, double max_diff, double tolerance, bool same,
              const char* what, const std::vector<float>& peer_compared, References& references, int seconds);

// Each side's deviation from the reference of `seconds` (relative RMS) as two columns of 8, or dashes
// while there is none.
std::string deviation_columns(const std::vector<float>& ours, const std::vector<float>& ort,
                              const References& references, int seconds);

// One row of a side-by-side benchmark: 0, or 1 when it failed (the reason on stderr).
using RowRun = std::function<int(const std::string& dims, const Precision& p, int threads, int seconds,
                                 References& references)>;

// For each of o.dims: `make` writes its models (false on failure: the rows stop there and -1 is
// returned), then the rows of every length, thread count and precision in that order, sharing the F32
// references of that dims. Returns the number of failed rows.
int run_rows(const SideBySideOptions& o, const std::function<bool(const std::string& dims)>& make,
             const RowRun& row);

// A benchmark's whole run: the cache folder, onnxruntime's environment named `name`, the report, then
// `rows` (their column heads and rows: the number of failed rows, or -1 to stop), and the CPU report
// again at the end, since onnxruntime asks the CPU at its first session. 0 when every row ran and
// passed its gate.
int run_benchmark(const std::string& name, const SideBySideOptions& o,
                  const std::function<int(Ort::Env& env)>& rows);

}  // namespace zelcor::bench
