#include "head_fixtures.h"

#include <cstddef>
#include <random>

namespace zelcor::gigaam::test {
namespace {

std::vector<float> uniform(std::mt19937& rng, size_t n, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> values(n);
  for (float& v : values) v = dist(rng);
  return values;
}

size_t sz(int32_t n) { return static_cast<size_t>(n); }

}  // namespace

Head random_rnnt_head(uint32_t seed, int32_t d_model, int32_t hidden, int32_t joint, int32_t classes,
                      float blank_bias) {
  std::mt19937 rng(seed);
  Head head;
  head.dims.head_kind = kGigaamHeadRnnt;
  head.dims.d_model = d_model;
  head.dims.pred_hidden = hidden;
  head.dims.pred_n_layers = 1;
  head.dims.joint_hidden = joint;
  head.dims.joint_num_classes = classes;
  GigaamHostDecoder& h = head.host;
  h.pred_embed = uniform(rng, sz(classes) * sz(hidden), 1.0f);
  h.lstm.resize(1);
  h.lstm[0].wx = uniform(rng, 4 * sz(hidden) * sz(hidden), 0.8f);
  h.lstm[0].wh = uniform(rng, 4 * sz(hidden) * sz(hidden), 0.8f);
  h.lstm[0].bias = uniform(rng, 4 * sz(hidden), 0.3f);
  h.joint_enc_w = uniform(rng, sz(joint) * sz(d_model), 0.6f);
  h.joint_enc_b = uniform(rng, sz(joint), 0.2f);
  h.joint_pred_w = uniform(rng, sz(joint) * sz(hidden), 2.5f);
  h.joint_pred_b = uniform(rng, sz(joint), 0.2f);
  h.joint_out_w = uniform(rng, sz(classes) * sz(joint), 1.0f);
  h.joint_out_b = uniform(rng, sz(classes), 0.2f);
  h.joint_out_b.back() += blank_bias;
  fill_gigaam_embed_gates(h, head.dims);
  fill_gigaam_joint_out_transposed(h, head.dims);
  return head;
}

Head random_ctc_head(uint32_t seed, int32_t d_model, int32_t classes) {
  std::mt19937 rng(seed);
  Head head;
  head.dims.head_kind = kGigaamHeadCtc;
  head.dims.d_model = d_model;
  head.dims.head_num_classes = classes;
  head.host.ctc_w = uniform(rng, sz(classes) * sz(d_model), 1.0f);
  head.host.ctc_b = uniform(rng, sz(classes), 0.5f);
  return head;
}

std::vector<float> random_rows(uint32_t seed, int32_t T, int32_t d_model, float scale, int32_t quiet_from,
                               int32_t quiet_to) {
  std::mt19937 rng(seed);
  std::vector<float> rows = uniform(rng, sz(T) * sz(d_model), scale);
  for (int32_t t = quiet_from; t < quiet_to && t < T; ++t) {
    for (int32_t k = 0; k < d_model; ++k) rows[sz(t) * sz(d_model) + sz(k)] = 0.0f;
  }
  return rows;
}

Head hot_frame_rnnt_head(int32_t n_tokens) {
  const int32_t width = n_tokens;
  const int32_t classes = n_tokens + 1;
  const int32_t hidden = 2;
  Head head;
  head.dims.head_kind = kGigaamHeadRnnt;
  head.dims.d_model = width;
  head.dims.pred_hidden = hidden;
  head.dims.pred_n_layers = 1;
  head.dims.joint_hidden = width;
  head.dims.joint_num_classes = classes;
  GigaamHostDecoder& h = head.host;
  h.pred_embed.assign(sz(classes) * sz(hidden), 0.5f);
  h.lstm.resize(1);
  h.lstm[0].wx.assign(4 * sz(hidden) * sz(hidden), 0.3f);
  h.lstm[0].wh.assign(4 * sz(hidden) * sz(hidden), 0.3f);
  h.lstm[0].bias.assign(4 * sz(hidden), 0.1f);
  h.joint_enc_w.assign(sz(width) * sz(width), 0.0f);
  for (int32_t k = 0; k < width; ++k) h.joint_enc_w[sz(k) * sz(width) + sz(k)] = 1.0f;
  h.joint_enc_b.assign(sz(width), 0.0f);
  h.joint_pred_w.assign(sz(width) * sz(hidden), 0.0f);
  h.joint_pred_b.assign(sz(width), 0.0f);
  h.joint_out_w.assign(sz(classes) * sz(width), 0.0f);
  for (int32_t k = 0; k < n_tokens; ++k) h.joint_out_w[sz(k) * sz(width) + sz(k)] = 1.0f;
  h.joint_out_b.assign(sz(classes), 0.0f);
  h.joint_out_b.back() = 0.5f;
  fill_gigaam_embed_gates(h, head.dims);
  fill_gigaam_joint_out_transposed(h, head.dims);
  return head;
}

Head identity_ctc_head(int32_t classes) {
  Head head;
  head.dims.head_kind = kGigaamHeadCtc;
  head.dims.d_model = classes;
  head.dims.head_num_classes = classes;
  head.host.ctc_w.assign(sz(classes) * sz(classes), 0.0f);
  for (int32_t k = 0; k < classes; ++k) head.host.ctc_w[sz(k) * sz(classes) + sz(k)] = 1.0f;
  head.host.ctc_b.assign(sz(classes), 0.0f);
  return head;
}

std::vector<float> hot_rows(int32_t T, int32_t width, const std::vector<std::pair<int32_t, int32_t>>& hot) {
  std::vector<float> rows(sz(T) * sz(width), 0.0f);
  for (const auto& [frame, token] : hot) rows[sz(frame) * sz(width) + sz(token)] = 2.0f;
  return rows;
}

}  // namespace zelcor::gigaam::test
