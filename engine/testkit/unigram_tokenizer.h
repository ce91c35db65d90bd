#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

// A unigram tokenizer of `pieces` with zero scores, every piece normal (type 1) but the pad,
// start and end ids, which are control pieces (type 3); the pad id is also the unknown one.
TokenizerBlock unigram_tokenizer(std::vector<std::string> pieces, int32_t pad_id, int32_t start_id,
                                 int32_t end_id);

}  // namespace zelcor::testkit
