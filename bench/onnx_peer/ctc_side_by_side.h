#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdio>
#include <string>

#include "ctc_row_report.h"
#include "ort_peer.h"
#include "peer_figures.h"
#include "precisions.h"
#include "side_by_side.h"
#include "side_by_side_row.h"

// The side-by-side benchmark of a family with a CTC head: for each dims, length, thread count and
// precision one row of both sides on the same weights, after the F32 sides are checked to agree.
// `Ours` is a row runner (side_by_side_row.h) constructed from (file, threads) with emitted_ids();
// `Peer` one constructed from (env, file, threads) with log_probs(), classes() and blank().
namespace zelcor::bench {

template <class Ours, class Peer>
int compare_ctc_row(Ort::Env& env, const CtcFamily& f, const SideBySideOptions& o, const std::string& dims,
                    const Precision& p, int threads, int seconds, References& references) {
  const std::string base = o.cache + "/" + f.name + "-" + dims + "-ctc";
  const std::string gguf = model_file(base + ".gguf", p, f.product_matrix);
  if (gguf.empty()) return 1;
  Ours ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  Peer peer(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), threads);
  RowStart row;
  if (!start_row(ours, peer, seconds, row)) return 1;
  const bool same_tokens = ours.emitted_ids() == greedy_ctc(peer.log_probs(), peer.classes(), peer.blank());
  RowAgreement a;
  if (!row_agreement(ours, peer, p, f.compared, f.agree_tolerance, same_tokens, "tokens", references, seconds, a))
    return 1;
  const PairTimes times = time_row(ours, peer, row, o);
  if (!times.ok) return 1;
  print_ctc_row(dims, p, threads, seconds, row.ours_first, row.peer_first, times, a.max_diff, a.deviations,
                same_tokens);
  return 0;
}

// The column heads and the rows of every dims, length, thread count and precision: the number of
// failed rows, or -1 when the models of a dims could not be made.
template <class Ours, class Peer>
int ctc_rows(Ort::Env& env, const CtcFamily& f, const SideBySideOptions& o) {
  print_ctc_columns();
  return run_rows(
      o, [&](const std::string& dims) { return make_ctc_models(f, dims, o.cache); },
      [&](const std::string& dims, const Precision& p, int threads, int seconds, References& references) {
        return compare_ctc_row<Ours, Peer>(env, f, o, dims, p, threads, seconds, references);
      });
}

// The whole benchmark; 0 when every row ran and the F32 sides agreed.
template <class Ours, class Peer>
int run_ctc_side_by_side(const CtcFamily& f, const SideBySideOptions& o) {
  return run_benchmark(std::string(f.name) + "-onnx-bench", o,
                       [&](Ort::Env& env) { return ctc_rows<Ours, Peer>(env, f, o); });
}

// A family's main: the shared options, the cache "<name>-onnx" by default, then the benchmark; 2 on
// an unknown option.
template <class Ours, class Peer>
int ctc_side_by_side_main(int argc, char** argv, const CtcFamily& f) {
  SideBySideOptions o;
  o.cache = default_cache(std::string(f.name) + "-onnx");
  const int status =
      parse_side_by_side_options(argc, argv, o, [](const std::string&, const std::string&) { return false; });
  return status != 0 ? status : run_ctc_side_by_side<Ours, Peer>(f, o);
}

}  // namespace zelcor::bench
