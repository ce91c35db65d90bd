// Our engine against onnxruntime on the same Parakeet weights, in F32 and quantised, with the CTC
// head and with the TDT head.
// make_models.py writes a PyTorch FastConformer with the head (seeded) once as GGUF and as ONNX, in
// F32 and as onnxruntime's dynamically quantised int8 graph, into a cache folder; this program writes
// the GGUF file's quantised copies beside them (the blocks' feed-forward and attention matrices as
// Q8_0, and as Q4_K). Both sides run on the engine's own features of seeded audio: the F32 encoders
// must agree within kAgreeTolerance (the largest |difference| of any encoder output value) and the
// F32 heads must emit the same tokens (for TDT also at the same frames with the same durations), or
// the program fails. Then it times both sides alternately (ours, onnxruntime, ours, ...) after a
// warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and in Q4_K against onnxruntime's
// int8. Each row prints the first run after the load, the median and the spread
// ((max - min) / median) per side, the ratio of the medians (onnxruntime / ours; above 1 means ours
// is faster), on one thread also the ratio of the medians of the calling thread's processor time
// (cpu_r), the largest encoder difference from onnxruntime's graph of the same precision, each side's
// deviation from onnxruntime's F32 encoder output (relative RMS), whether both heads emitted the same
// tokens, and the load average at the row's end, marked when above the machine's hardware threads.
// Our time is the whole zelcor_run less its mel front end (the heads run on the host after the
// encoder). Onnxruntime's is, for CTC, one Run of the encoder graph with the head on those features;
// for TDT, the encoder graph's Run and the decoding: one Run projecting every encoder frame for the
// joint, then our engine's greedy TDT loop driven over the F32 predictor and joint graphs (a Run per
// prediction and per joint step; see ort_tdt_runner.h). TDT rows also print the medians of the
// encoder (ours: the encoder graph's compute) and of the decoding on both sides, and our token count.
// The decoder stays F32 on both sides in every row: ours copies the head to host floats at load.
// Each timed run waits --settle-ms after the other side's run first, so that onnxruntime's workers,
// which keep spinning for a while after a run, and ours are idle when the next one starts.
//
// Usage: zelcor_parakeet_onnx_bench [--heads ctc,tdt] [--dims released,tiny] [--threads 1,4]
//                                   [--seconds 10,30] [--runs 7] [--precisions f32,q8_0,q4_k]
//                                   [--settle-ms 100] [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "avx2_only_cpu.h"
#include "list_options.h"
#include "machine_report.h"
#include "ort_peer.h"
#include "peer_figures.h"
#include "precisions.h"
#include "runners.h"
#include "side_by_side.h"
#include "side_by_side_row.h"
#include "tdt_rows.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 2e-3;

int compare_ctc(Ort::Env& env, const SideBySideOptions& o, const std::string& base, const std::string& dims,
                const Precision& p, int threads, int seconds, References& references) {
  const std::string gguf = model_file(base + ".gguf", p);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), threads);
  RowStart row;
  if (!start_row(ours, ort, seconds, row)) return 1;
  const double max_diff = max_abs_difference(ours.encoded(), ort.encoded());
  const bool same_tokens = ours.emitted_ids() == greedy_ctc(ort.log_probs(), ort.classes());
  if (!f32_gate(p.quantised, max_diff, kAgreeTolerance, same_tokens, "tokens", ort.encoded(), references,
                seconds))
    return 1;
  const std::string deviations = deviation_columns(ours.encoded(), ort.encoded(), references, seconds);
  const PairTimes times = time_row(ours, ort, row, o);
  if (!times.ok) return 1;
  const Stats& a = times.ours;
  const Stats& b = times.ort;
  const MachineLoad load = machine_load();
  std::printf("%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %8.2g %s %6s %6.2f%s\n",
              dims.c_str(), p.name, threads, seconds, row.ours_first, a.median_ms, a.spread_percent, row.peer_first,
              b.median_ms, b.spread_percent, b.median_ms / a.median_ms, cpu_ratio_column(times, threads).c_str(),
              max_diff, deviations.c_str(),
              same_tokens ? "same" : "differ", load.average, load.loaded ? " loaded" : "");
  std::fflush(stdout);
  return 0;
}

void print_ctc_header() {
  std::printf("%-8s %-5s %7s %5s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %8s %6s %6s\n", "dims", "prec",
              "threads", "audio", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med", "spread", "ratio",
              "cpu_r", "max|d|", "ours_dev", "ort_dev", "tokens", "load");
}

int bench_main(const SideBySideOptions& o, const std::vector<std::string>& heads) {
  std::filesystem::create_directories(o.cache);
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "parakeet-onnx-bench");
  std::printf("%s", machine_report().c_str());
  std::printf("# onnxruntime %s\n", Ort::GetVersionString().c_str());
  int failures = 0;
  for (const std::string& head : heads) {
    const bool tdt = head == "tdt";
    std::printf("# head %s\n", head.c_str());
    tdt ? print_tdt_header() : print_ctc_header();
    for (const std::string& dims : o.dims) {
      const std::string args = "--dims " + dims + " --head " + head + " --out-dir '" + o.cache + "'";
      if (!run_model_maker(QUORVEL_PARAKEET_ONNX_MAKER, args)) {
        std::fprintf(stderr, "make_models.py failed for %s %s\n", dims.c_str(), head.c_str());
        return 1;
      }
      const std::string base = o.cache + "/parakeet-" + dims + "-" + head;
      References references;
      for (int seconds : o.seconds)
        for (int threads : o.threads)
          for (const std::string& name : o.precisions) {
            const Precision& p = precisions().at(name);
            failures += tdt ? compare_tdt(env, o, base, dims, p, threads, seconds, kAgreeTolerance, references)
                            : compare_ctc(env, o, base, dims, p, threads, seconds, references);
          }
    }
  }
  // Again at the end: onnxruntime asks the CPU at its first session, after the report above.
  std::printf("%s", avx2_only_cpu_report().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  zelcor::bench::SideBySideOptions o;
  o.cache = zelcor::bench::default_cache("parakeet-onnx");
  std::vector<std::string> heads{"ctc", "tdt"};
  const int status = zelcor::bench::parse_side_by_side_options(
      argc, argv, o, [&heads](const std::string& key, const std::string& value) {
        if (key != "--heads") return false;
        heads = zelcor::bench::split(value);
        return true;
      });
  if (status != 0) return status;
  for (const std::string& head : heads) {
    if (head != "ctc" && head != "tdt") {
      std::fprintf(stderr, "unknown head %s (ctc, tdt)\n", head.c_str());
      return 2;
    }
  }
  return zelcor::bench::bench_main(o, heads);
}
