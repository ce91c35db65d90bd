#pragma once

#include <string>

#include "precisions.h"
#include "side_by_side.h"

// What the side-by-side benchmarks of the families with a CTC head print and check.
namespace zelcor::bench {

// A family whose benchmark sets our CTC model beside onnxruntime's graph of the same weights.
struct CtcFamily {
  const char* name;      // files "<name>-<dims>-ctc.gguf", ".onnx" and "-int8.onnx" in the cache
  const char* maker;     // the make_models.py that writes them, run with --dims and --out-dir
  const char* compared;  // what encoded() holds on both sides, for the failure message
  ProductMatrixRule product_matrix;
  double agree_tolerance;  // the largest |difference| of encoded() the F32 sides may have
};

// Runs the family's maker for `dims` into `cache`: false (the reason on stderr) when it fails.
bool make_ctc_models(const CtcFamily& f, const std::string& dims, const std::string& cache);

// The column heads.
void print_ctc_columns();

// One row: the first runs, medians and spreads of both sides, their ratio (onnxruntime / ours), the
// processor-time ratio on one thread, the largest difference from the peer, the deviations, whether
// both emitted the same tokens and the load average.
void print_ctc_row(const std::string& dims, const Precision& p, int threads, int seconds, double ours_first,
                   double peer_first, const PairTimes& times, double max_diff, const std::string& deviations,
                   bool same_tokens);

}  // namespace zelcor::bench
