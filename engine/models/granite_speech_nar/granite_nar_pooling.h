#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::granite_nar {

// The first-pass token ids from the BPE CTC head: the frames are cut into windows of `window`, each
// window's logits (T rows of n_classes) are averaged with weights importance[t] (how little the middle
// layer believes in a blank), and the windows' argmaxes are collapsed CTC-style: blanks and repeats
// are dropped, a window of no importance counts as blank. With blank 0 the classes are the decoder's
// ids shifted up by one. No ids when an argument is not positive or the importance list is short
// (logged), or with fewer than two classes.
void pool_bpe_ctc(const std::vector<float>& importance, const float* logits, int32_t n_classes, int32_t T,
                  int32_t window, int32_t blank, std::vector<int32_t>& ids);

}  // namespace zelcor::granite_nar
