#include "testkit/rotary_decoder_chain.h"

#include <algorithm>
#include <cmath>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {
namespace {

constexpr double kMaxCosine = 0.75;
constexpr double kGateMargin = 20.0;

}  // namespace

RotaryDecoderChain::RotaryDecoderChain(const RotaryDecoderChainShape& shape,
                                       const std::vector<int32_t>& script, const std::string& owner)
    : shape_(shape) {
  int32_t from = shape.start;
  for (int32_t to : script) {
    const auto [at, inserted] = successor_.emplace(from, to);
    if (!inserted && at->second != to)
      throw FixtureError(owner + ": token " + std::to_string(from) + " has two successors");
    from = to;
  }
  if (static_cast<int64_t>(successor_.size()) > shape.d_ff)
    throw FixtureError(owner + ": dec_ffn_dim below the script");
  const int64_t d = shape.d_model;
  uint64_t draw = shape.seed * 7919u;
  double max_cosine = -1.0;
  while (static_cast<int64_t>(codes_.size()) < shape.vocab) {
    if (draw > shape.seed * 7919u + 100000u) throw FixtureError(owner + ": d_model too narrow for the chain");
    const std::vector<float> raw = seeded_values(++draw, static_cast<size_t>(d));
    std::vector<double> a(raw.begin(), raw.end());
    double mean = 0.0, norm = 0.0;
    for (double e : a) mean += e / static_cast<double>(d);
    for (double& e : a) {
      e -= mean;
      norm += e * e;
    }
    norm = std::sqrt(norm / static_cast<double>(d));
    for (double& e : a) e /= norm;
    double worst = -1.0;
    for (const std::vector<double>& b : codes_) {
      double dot = 0.0;
      for (int64_t i = 0; i < d; ++i) dot += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
      worst = std::max(worst, dot / static_cast<double>(d));
    }
    if (worst >= kMaxCosine) continue;
    max_cosine = std::max(max_cosine, worst);
    codes_.push_back(std::move(a));
  }
  threshold_ = (1.0 + std::max(max_cosine, 0.0)) / 2.0;
  gain_ = kGateMargin / (1.0 - threshold_);
  const double open = gain_ * (1.0 - threshold_);
  unit_ = open / (1.0 + std::exp(-open));
}

bool RotaryDecoderChain::fill(const std::string& n, std::vector<float>& v) const {
  const int64_t d = shape_.d_model, f = shape_.d_ff;
  auto set_all = [&](float x) { std::fill(v.begin(), v.end(), x); };
  if (!n.starts_with("dec.")) return false;
  if (n == "dec.token_embd.weight" || n == "dec.lm_head.weight") {
    for (size_t tok = 0; tok < codes_.size(); ++tok)
      for (int64_t j = 0; j < d; ++j)
        v[tok * static_cast<size_t>(d) + static_cast<size_t>(j)] =
            static_cast<float>(codes_[tok][static_cast<size_t>(j)]);
  } else if (n.find("norm") != std::string::npos) {
    set_all(1.0f);
  } else if (n.ends_with("attn.out.weight") || n.ends_with("ffn.fc2.bias")) {
    set_all(0.0f);
  } else if (n.ends_with("ffn.fc2.weight") && !n.starts_with("dec.blocks.0.")) {
    set_all(0.0f);
  } else if (n == "dec.blocks.0.ffn.fc1.weight" || n == "dec.blocks.0.ffn.fc1.bias") {
    // Rows 0 .. f-1 are the values (constant 1), rows f .. 2f-1 the gates: open only for the
    // unit's token.
    set_all(0.0f);
    if (n.ends_with("bias")) {
      for (int64_t u = 0; u < f; ++u) {
        v[static_cast<size_t>(u)] = 1.0f;
        v[static_cast<size_t>(f + u)] = static_cast<float>(-gain_ * threshold_);
      }
    } else {
      int64_t k = 0;
      for (const auto& [from, to] : successor_) {
        for (int64_t j = 0; j < d; ++j)
          v[static_cast<size_t>((f + k) * d + j)] = static_cast<float>(
              gain_ * codes_[static_cast<size_t>(from)][static_cast<size_t>(j)] / static_cast<double>(d));
        ++k;
      }
    }
  } else if (n == "dec.blocks.0.ffn.fc2.weight") {
    // Column k turns the open unit's token into its successor.
    set_all(0.0f);
    int64_t k = 0;
    for (const auto& [from, to] : successor_) {
      for (int64_t o = 0; o < d; ++o)
        v[static_cast<size_t>(o * f + k)] =
            static_cast<float>((codes_[static_cast<size_t>(to)][static_cast<size_t>(o)] -
                                codes_[static_cast<size_t>(from)][static_cast<size_t>(o)]) /
                               unit_);
      ++k;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace zelcor::testkit
