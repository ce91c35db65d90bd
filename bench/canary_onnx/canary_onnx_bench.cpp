// Our engine against onnxruntime on the same Canary weights, in F32 and quantised.
// make_models.py writes a PyTorch FastConformer encoder with a transformer decoder (seeded) once as
// GGUF and as ONNX graphs (the encoder in F32 and as onnxruntime's dynamically quantised int8 graph,
// the cross-attention keys and values, the decoder step with its K/V cache) into a cache folder; this
// program writes the GGUF file's quantised copies beside them (the encoder blocks' feed-forward and
// attention matrices as Q8_0, and as Q4_K). Both sides run on the engine's own features of seeded
// audio after the same prompt and decode greedily until end-of-text or --tokens tokens (our session's
// decoder context is the prompt and those tokens; our repetition guard is off, as onnxruntime's loop
// has none; both K/V caches are F32). The F32 encoders must agree within kAgreeTolerance (the largest
// |difference| of any encoder output value) and both F32 decoders must give the same text (our
// tokenizer's text of onnxruntime's tokens against our transcript), or the program fails. The
// decoder stays F32 on both sides in every row. Then it times both sides alternately (ours,
// onnxruntime, ours, ...) after a warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and
// in Q4_K against onnxruntime's int8. Each row prints the whole run (ours: zelcor_run less its mel
// front end; onnxruntime: its encoder, cross and decoder Runs) as the first run after the load, the
// median and the spread ((max - min) / median) per side, the ratio of the medians (onnxruntime /
// ours; above 1 means ours is faster), on one thread the ratio of the calling thread's processor time
// (cpu_r); the medians of the encoder (ours: the encoder graph's compute) and of the decoding per
// token (the cross keys and values, the prompt and every step, over the tokens); the tokens, the
// largest encoder difference from onnxruntime's graph of the same precision, each side's deviation
// from onnxruntime's F32 encoder output (relative RMS), whether the texts are the same, and the load
// average at the row's end, marked when above the machine's hardware threads. Each timed run waits
// --settle-ms after the other side's run first.
//
// Usage: zelcor_canary_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                 [--precisions f32,q8_0,q4_k] [--tokens 100] [--settle-ms 100]
//                                 [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "peer_figures.h"
#include "precisions.h"
#include "runners.h"
#include "side_by_side.h"
#include "side_by_side_row.h"
#include "split_row_report.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 2e-3;

int compare(Ort::Env& env, const SideBySideOptions& o, int tokens, const std::string& dims,
            const Precision& p, int threads, int seconds, References& references) {
  const std::string base = o.cache + "/canary-" + dims;
  const std::string gguf = model_file(base + ".gguf", p, conformer_product_matrix);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads, tokens);
  if (!ours.ok() || ours.prompt().size() != static_cast<size_t>(kPromptTokens)) {
    std::fprintf(stderr, "could not load %s, or its prompt is not of %d tokens\n", gguf.c_str(),
                 kPromptTokens);
    return 1;
  }
  OrtCanaryRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), base, threads, ours.prompt(),
                      ours.eos(), tokens);
  RowStart row;
  if (!start_row(ours, ort, seconds, row)) return 1;
  const bool same_text = ours.text() == ours.text_of(ort.tokens());
  RowAgreement a;
  if (!row_agreement(ours, ort, p, "encoder", kAgreeTolerance, same_text, "text", references, seconds, a)) return 1;
  SplitMedians split;
  const PairTimes times = time_split_row(ours, ort, row, o, split);
  if (!times.ok) return 1;
  const size_t n = ort.tokens().size();
  print_split_row(dims, p, threads, seconds, row.ours_first, row.peer_first, times, split,
                  n > 0 ? 1.0 / static_cast<double>(n) : 0.0, 2, n, a.max_diff, a.deviations, same_text);
  return 0;
}

int bench_main(const SideBySideOptions& o, int tokens) {
  return run_benchmark("canary-onnx-bench", o, [&](Ort::Env& env) {
    print_split_columns("tok", "text");
    return run_rows(
        o,
        [&o](const std::string& dims) {
          return run_model_maker(QUORVEL_CANARY_ONNX_MAKER, "--dims " + dims + " --out-dir '" + o.cache + "'");
        },
        std::bind_front(compare, std::ref(env), std::cref(o), tokens));
  });
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  // Onnxruntime's loop has no repetition guard; ours stops at a repeated block unless this is set.
  setenv("ZELCOR_NO_REPETITION_GUARD", "1", 1);
  zelcor::bench::SideBySideOptions o;
  o.cache = zelcor::bench::default_cache("canary-onnx");
  int tokens = 100;
  const int status = zelcor::bench::parse_side_by_side_options(
      argc, argv, o, [&tokens](const std::string& key, const std::string& value) {
        if (key != "--tokens") return false;
        tokens = std::max(1, std::atoi(value.c_str()));
        return true;
      });
  return status != 0 ? status : zelcor::bench::bench_main(o, tokens);
}
