#pragma once

#include <cstddef>
#include <string>

#include "precisions.h"
#include "side_by_side.h"

// What the side-by-side benchmarks that time the encoder and the decoding apart print.
namespace zelcor::bench {

// The column heads; the decoding's three are "ours_<decode>", "ort_<decode>" and "<decode>_r", the
// agreement's `same`.
void print_split_columns(const char* decode, const char* same);

// One row: the first runs, medians and spreads of both sides, their ratio (onnxruntime / ours), the
// processor-time ratio on one thread, both sides' encoder medians and decoding medians (times
// `decode_scale`, with `decode_decimals` decimals) with their ratios, the token count, the largest
// encoder difference, the deviations, whether both sides' results are the same and the load average.
void print_split_row(const std::string& dims, const Precision& p, int threads, int seconds, double ours_first,
                     double peer_first, const PairTimes& times, const SplitMedians& split, double decode_scale,
                     int decode_decimals, size_t tokens, double max_diff, const std::string& deviations,
                     bool same);

}  // namespace zelcor::bench
