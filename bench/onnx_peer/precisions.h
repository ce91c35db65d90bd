#pragma once

#include <map>
#include <string>

#include "quantised_copy.h"

namespace zelcor::bench {

// A precision of ours and the onnxruntime graph it is timed against: F32 against F32, the quantised
// ones against onnxruntime's int8 graph.
struct Precision {
  const char* name;
  bool quantised;
  Quantisation how;
};

// "f32", "q8_0" and "q4_k" (rows narrower than Q4_K's 256 fall back to Q4_0).
const std::map<std::string, Precision>& precisions();

// The quantised copy of the GGUF file `gguf` for `p` with `is_product`'s matrices quantised, written
// beside it once ("<name>-q8_0.gguf"), or `gguf` itself for F32; prints a comment line with the copy's
// matrix types. Empty when the copy cannot be written (the reason on stderr).
std::string model_file(const std::string& gguf, const Precision& p,
                       ProductMatrix is_product = conformer_product_matrix);

// $XDG_CACHE_HOME/quorvel-bench/<name>, or ~/.cache/quorvel-bench/<name>.
std::string default_cache(const std::string& name);

}  // namespace zelcor::bench
