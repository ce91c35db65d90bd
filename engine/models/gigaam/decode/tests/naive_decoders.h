#pragma once

#include <cstdint>
#include <vector>

#include "models/gigaam/decode/gigaam_decode.h"

// Frame-by-frame greedy decoders in double precision, written from the textbook definitions:
// the references the host decoders are checked against.
namespace zelcor::gigaam::test {

struct NaiveDecoded {
  std::vector<int32_t> ids;
  std::vector<int32_t> frames;
  // The smallest gap between the best and the second-best score over every decision, so a test
  // can tell that single-precision rounding cannot flip any of them.
  double min_margin = 1e300;
};

// Standard transducer greedy search: at each frame, emit the joint's best token and advance the
// predictor until the joint says blank or `max_symbols` tokens were emitted at that frame.
NaiveDecoded naive_rnnt(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                        const std::vector<float>& rows, int32_t T, int32_t max_symbols);

// Best class per frame; repeats collapse and blanks drop.
NaiveDecoded naive_ctc(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                       const std::vector<float>& rows, int32_t T);

// The log-softmax of the CTC logits, T rows of head_num_classes.
std::vector<double> naive_ctc_log_probs(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                                        const std::vector<float>& rows, int32_t T);

}  // namespace zelcor::gigaam::test
