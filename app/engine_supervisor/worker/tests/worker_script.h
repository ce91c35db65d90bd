#pragma once

// Behaviours a test selects for the worker test host through QUORVEL_TEST_WORKER_SCRIPT: a list
// of words separated by commas, some carrying a value after '='.
//
//   gpu                 models load as if placed on a GPU (not in a CPU-only worker)
//   crash-load-gpu      loading aborts the process (not in a CPU-only worker)
//   hang-load-gpu       loading never returns (not in a CPU-only worker)
//   hang-run-gpu        runs never return (not in a CPU-only worker)
//   crash-run           every run aborts the process
//   crash-run-once=F    the first run that finds no file F creates it and aborts
//   count-runs=F        every run appends a line to the file F
//   load-gate=F         loading waits until the file F exists
//   max-audio-ms=N      models report N ms as their limit and refuse longer runs, and the
//                       finalize of a stream fed more (status 17)
//   unannounced-limit   with max-audio-ms: the models refuse longer runs but report no limit
//   end-runs=S          runs keep their text and end with status S (18 truncated, 19 repetition)
//   peer=MODE           a scripted peer instead of the worker (see scripted_peer.h)

#include <optional>
#include <string>
#include <string_view>

struct WorkerScript {
  bool cpu_only = false;
  bool gpu = false;
  bool crash_load_gpu = false;
  bool hang_load_gpu = false;
  bool hang_run_gpu = false;
  bool crash_run = false;
  std::string crash_run_once_marker;
  std::string run_log;
  std::string load_gate;
  long long max_audio_ms = 0;
  bool unannounced_limit = false;
  int run_status = 0;
  std::optional<std::string> peer;
};

inline constexpr const char* kWorkerScriptVariable = "QUORVEL_TEST_WORKER_SCRIPT";

WorkerScript parse_worker_script(const char* text, bool cpu_only);
