#include "tdt_rows.h"

#include <cstdio>
#include <vector>

#include "ort_tdt_runner.h"
#include "peer_figures.h"
#include "runners.h"
#include "side_by_side_row.h"
#include "split_row_report.h"

namespace zelcor::bench {

void print_tdt_header() { print_split_columns("dec", "same"); }

int compare_tdt(Ort::Env& env, const SideBySideOptions& o, const std::string& base, const std::string& dims,
                const Precision& p, int threads, int seconds, double tolerance, References& references) {
  const std::string gguf = model_file(base + ".gguf", p, conformer_product_matrix);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtTdtRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), base, threads, ours.tdt_rules());
  RowStart row;
  if (!start_row(ours, ort, seconds, row)) return 1;
  const bool same_tokens = ours.emissions() == ort.tokens();
  RowAgreement a;
  if (!row_agreement(ours, ort, p, "encoder", tolerance, same_tokens, "tokens", references, seconds, a)) return 1;
  SplitMedians split;
  const PairTimes times = time_split_row(ours, ort, row, o, split);
  if (!times.ok) return 1;
  print_split_row(dims, p, threads, seconds, row.ours_first, row.peer_first, times, split, 1.0, 1,
                  ours.emissions().size(), a.max_diff, a.deviations, same_tokens);
  return 0;
}

}  // namespace zelcor::bench
