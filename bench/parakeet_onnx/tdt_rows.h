#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>

#include "precisions.h"
#include "side_by_side.h"

namespace zelcor::bench {

// The header of the TDT table.
void print_tdt_header();

// One TDT row: ours on "<base>.gguf" (or its quantised copy) against onnxruntime's encoder graph of
// the same precision and the F32 decoder graphs. The F32 sides must agree (encoder within
// `tolerance`, the same tokens at the same frames with the same durations); 0, or 1 after printing
// why not.
int compare_tdt(Ort::Env& env, const SideBySideOptions& o, const std::string& base, const std::string& dims,
                const Precision& p, int threads, int seconds, double tolerance, References& references);

}  // namespace zelcor::bench
