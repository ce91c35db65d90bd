#include "core/conformer/granite_geometry.h"

#include <algorithm>

#include "core/limits/file_value_rules.h"

namespace zelcor::granite_conformer {

bool BlockGeometry::needs_frame_mask() const {
  return std::any_of(lengths.begin(), lengths.end(), [&](int64_t l) { return l != t; });
}

BlockPlan plan_block_geometry(int n_layers, int block_len, const std::vector<int>& halving_layers, int64_t t,
                              const std::vector<int64_t>& lengths) {
  BlockPlan plan;
  std::vector<int64_t> current = lengths;
  for (int l = 0; l < n_layers; ++l) {
    auto same = std::find_if(plan.geometries.begin(), plan.geometries.end(),
                             [&](const BlockGeometry& g) { return g.t == t; });
    if (same == plan.geometries.end()) {
      plan.geometries.push_back({t, (t + block_len - 1) / block_len, current});
      same = plan.geometries.end() - 1;
    }
    plan.layer_geometry.push_back(static_cast<int>(same - plan.geometries.begin()));
    if (std::find(halving_layers.begin(), halving_layers.end(), l) == halving_layers.end()) continue;
    if (t < 2) {
      plan.collapsed_at = l;
      return plan;
    }
    for (int64_t& len : current) len /= 2;
    t /= 2;
  }
  plan.t_enc = t;
  plan.lengths = current;
  return plan;
}

std::vector<int32_t> block_pos_rows(int block_len, int max_distance) {
  std::vector<int32_t> rows;
  for (int k = 0; k < 2 * block_len - 1; ++k) rows.push_back(max_distance + (block_len - 1 - k));
  return rows;
}

std::vector<float> block_pad_mask(int block_len, int64_t t, const std::vector<int64_t>& lengths) {
  const int64_t c = block_len;
  const int64_t n_blocks = (t + c - 1) / c;
  const size_t n_utt = std::max<size_t>(1, lengths.size());
  std::vector<float> mask(n_utt * static_cast<size_t>(n_blocks * c * c), 0.0f);
  for (size_t b = 0; b < n_utt; ++b) {
    const int64_t valid = lengths.empty() ? t : std::min(t, lengths[b]);
    for (int64_t j = 0; j < n_blocks; ++j) {
      const int64_t v = std::clamp<int64_t>(valid - j * c, 0, c);
      for (int64_t q = 0; q < c; ++q)
        for (int64_t k = v; k < c; ++k)
          mask[((static_cast<int64_t>(b) * n_blocks + j) * c + q) * c + k] = -1e30f;
    }
  }
  return mask;
}

int require_block_within_file(const char* caller, const char* key, int64_t block_len, int64_t n_heads,
                              int64_t tensor_bytes) {
  return require_run_bytes_within_file(caller, key, block_len,
                                       "a block's masks and scores (context_size^2 x (n_heads + 1) x 8)",
                                       {block_len, block_len, n_heads + 1, 8}, tensor_bytes);
}

std::vector<float> frame_mask(int64_t t, const std::vector<int64_t>& lengths) {
  if (lengths.empty()) return std::vector<float>(static_cast<size_t>(t), 1.0f);
  std::vector<float> mask;
  for (int64_t len : lengths)
    for (int64_t i = 0; i < t; ++i) mask.push_back(i < std::min(t, len) ? 1.0f : 0.0f);
  return mask;
}

}  // namespace zelcor::granite_conformer
