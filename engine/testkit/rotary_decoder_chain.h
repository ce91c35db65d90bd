#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Decoder weights of the rotary encoder-decoder decoder ("dec.*" tensors) whose greedy decode
// follows a script whatever the audio, for tests of long outputs.
//
// Each token's embedding is a zero-mean code of RMS 1, the codes far apart from each other. Norm
// gains are 1, attention outputs zero, and the first block's feed-forward holds one unit per
// scripted token t: its gate opens only for t's code and its down projection turns t's embedding
// into the embedding of t's successor. The head (the token embedding, or an output matrix holding
// the same codes) then picks the successor.
namespace zelcor::testkit {

struct RotaryDecoderChainShape {
  int64_t d_model = 0;
  int64_t d_ff = 0;  // the gated feed-forward's width
  int64_t vocab = 0;
  int32_t start = 0;  // the token the decode starts from
  uint64_t seed = 1;
};

class RotaryDecoderChain {
 public:
  // After `start` the decode emits script[0], and after script[i] it emits script[i + 1] wherever it
  // occurs (a repeated token must keep its successor); the last token and tokens outside the script
  // are followed by themselves. Throws FixtureError (with `owner` beginning the message) for a token
  // with two successors, a d_ff below the number of tokens with a successor, or a d_model too narrow
  // to keep the codes apart.
  RotaryDecoderChain(const RotaryDecoderChainShape& shape, const std::vector<int32_t>& script,
                     const std::string& owner);

  // Overwrites the values of decoder tensor `name` (with `values` sized for it) and returns true;
  // false for a tensor that keeps its values. "dec.lm_head.weight" gets the embedding's codes.
  bool fill(const std::string& name, std::vector<float>& values) const;

 private:
  RotaryDecoderChainShape shape_;
  std::vector<std::vector<double>> codes_;
  std::map<int32_t, int32_t> successor_;
  double gain_ = 0.0, threshold_ = 0.0, unit_ = 0.0;
};

}  // namespace zelcor::testkit
