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
#include <string>
#include <vector>

#include "ctc_side_by_side.h"
#include "list_options.h"
#include "runners.h"
#include "side_by_side.h"
#include "tdt_rows.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 2e-3;

const CtcFamily kParakeet{"parakeet", QUORVEL_PARAKEET_ONNX_MAKER, "encoder", conformer_product_matrix,
                          kAgreeTolerance};

int tdt_rows(Ort::Env& env, const SideBySideOptions& o) {
  print_tdt_header();
  return run_rows(
      o,
      [&o](const std::string& dims) {
        return run_model_maker(QUORVEL_PARAKEET_ONNX_MAKER,
                               "--dims " + dims + " --head tdt --out-dir '" + o.cache + "'");
      },
      [&](const std::string& dims, const Precision& p, int threads, int seconds, References& references) {
        return compare_tdt(env, o, o.cache + "/parakeet-" + dims + "-tdt", dims, p, threads, seconds,
                           kAgreeTolerance, references);
      });
}

int bench_main(const SideBySideOptions& o, const std::vector<std::string>& heads) {
  return run_benchmark("parakeet-onnx-bench", o, [&](Ort::Env& env) {
    int failures = 0;
    for (const std::string& head : heads) {
      std::printf("# head %s\n", head.c_str());
      const int head_failures =
          head == "tdt" ? tdt_rows(env, o) : ctc_rows<OursRunner, OrtRunner>(env, kParakeet, o);
      if (head_failures < 0) return -1;
      failures += head_failures;
    }
    return failures;
  });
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
