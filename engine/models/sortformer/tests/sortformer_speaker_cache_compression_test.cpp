#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "models/sortformer/stream/speaker_cache_compression.h"

namespace zelcor::sortformer {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

SortformerStreamConfig config_with(int32_t spkcache_len, int32_t silence_slots, float recent_boost = 0.0f) {
  SortformerStreamConfig c;
  c.spkcache_len = spkcache_len;
  c.silence_slots_per_speaker = silence_slots;
  c.recent_frame_boost = recent_boost;
  return c;
}

TEST(SpeakerCacheCompression, SharesPerSlot) {
  // spkcache_len, silence slots, speakers -> share, min_positive, strong_k, weak_k
  const std::tuple<int32_t, int32_t, int32_t, std::tuple<int32_t, int32_t, int32_t, int32_t>> cases[] = {
      {188, 3, 4, {44, 22, 33, 66}},
      {24, 3, 2, {9, 4, 6, 13}},
      {10, 3, 4, {-1, -1, -1, -2}},
  };
  for (const auto& [length, silence, speakers, expected] : cases) {
    const CompressionShares s = compression_shares(config_with(length, silence), speakers);
    EXPECT_EQ(std::make_tuple(s.share, s.min_positive, s.strong_k, s.weak_k), expected) << length;
  }
}

TEST(SpeakerCacheCompression, ScoresFavourClearExclusiveSpeechAndDropNonSpeech) {
  const std::vector<float> p = {0.9f, 0.1f, 0.1f, 0.1f};
  const std::vector<float> scores = speaker_cache_scores(p, 1, 4, config_with(188, 3));
  EXPECT_NEAR(scores[0], 4 * std::log(0.9) + std::log(2.0), 1e-5);
  EXPECT_NEAR(scores[0], 0.2717, 1e-4);
  for (int s = 1; s < 4; ++s) EXPECT_EQ(scores[s], -kInf) << s;

  // Two slots active at once: each is penalised by the other's activity (the floor 0.25 caps it).
  const std::vector<float> both = {0.9f, 0.8f, 0.0f, 0.0f};
  const std::vector<float> shared = speaker_cache_scores(both, 1, 4, config_with(188, 3));
  EXPECT_NEAR(shared[0], std::log(0.45), 1e-5);
  EXPECT_NEAR(shared[1], std::log(0.4), 1e-5);
  // NaN and exactly 0.5 are non-speech; a NaN elsewhere in the row counts as the floor.
  const std::vector<float> odd = {0.5f, std::nanf(""), 0.9f, 0.0f};
  const std::vector<float> odd_scores = speaker_cache_scores(odd, 1, 4, config_with(188, 3));
  EXPECT_EQ(odd_scores[0], -kInf);
  EXPECT_EQ(odd_scores[1], -kInf);
  EXPECT_NEAR(odd_scores[2], std::log(0.5) + std::log(0.25) + std::log(0.9) + std::log(2.0), 1e-5);
}

TEST(SpeakerCacheCompression, PruningNeedsEnoughPositiveFramesAndRecentFramesGainABoost) {
  // spkcache_len 8 over two slots with one silence slot: min_positive 1.
  const std::vector<float> p = {0.9f, 0.1f,   // slot 0 clearly: 2 ln 0.9 + ln 2 > 0
                                0.9f, 0.8f};  // both: ln 0.45 and ln 0.4, below 0
  const std::vector<float> pruned = speaker_cache_scores(p, 2, 2, config_with(8, 1));
  EXPECT_NEAR(pruned[0], 2 * std::log(0.9) + std::log(2.0), 1e-5);
  EXPECT_EQ(pruned[2], -kInf);                  // slot 0 has a positive frame, so its weak one goes
  EXPECT_NEAR(pruned[3], std::log(0.4), 1e-5);  // slot 1 has none and keeps it

  std::vector<float> many(2 * 10);
  for (int f = 0; f < 10; ++f) {
    many[2 * f] = 0.9f;
    many[2 * f + 1] = 0.1f;
  }
  const std::vector<float> boosted = speaker_cache_scores(many, 10, 2, config_with(8, 1, 0.05f));
  for (int f = 0; f < 10; ++f) {
    EXPECT_NEAR(boosted[2 * f] - boosted[0], f >= 8 ? 0.05f : 0.0f, 1e-6) << f;
    EXPECT_EQ(boosted[2 * f + 1], -kInf) << f;
  }
}

TEST(SpeakerCacheCompression, BoostsGoToTheBestRowsOfEachColumnAndTiesToTheEarlierRow) {
  // Rows of two columns: column 0 holds 1, 3, 3, -inf, 2 and column 1 five equal scores.
  const std::vector<float> scores = {1, 5, 3, 5, 3, 5, -kInf, 5, 2, 5};
  struct Case {
    int32_t k;
    std::vector<float> expected;
  };
  const float b = 2 * kLn2;
  const Case cases[] = {
      {0, scores},
      {1, {1, 5 + b, 3 + b, 5, 3, 5, -kInf, 5, 2, 5}},
      {2, {1, 5 + b, 3 + b, 5 + b, 3 + b, 5, -kInf, 5, 2, 5}},
      {4, {1 + b, 5 + b, 3 + b, 5 + b, 3 + b, 5 + b, -kInf, 5 + b, 2 + b, 5}},
      {9, {1 + b, 5 + b, 3 + b, 5 + b, 3 + b, 5 + b, -kInf, 5 + b, 2 + b, 5 + b}},
  };
  for (const Case& c : cases) {
    std::vector<float> s = scores;
    boost_top_scores(s, 5, 2, c.k, 2.0f);
    EXPECT_EQ(s, c.expected) << c.k;
  }
}

struct Cache {
  std::vector<float> embeddings;
  std::vector<float> predictions;
};

// Frame f's embedding is 100 + f, so the kept frames can be read off the new cache.
Cache compress(const std::vector<float>& predictions, int32_t speakers, const SortformerStreamConfig& config,
               float silence_value, int32_t& counter) {
  SpeakerCache cache;
  cache.length = static_cast<int32_t>(predictions.size()) / speakers;
  for (int f = 0; f < cache.length; ++f) cache.embeddings.push_back(100.0f + f);
  cache.predictions = predictions;
  cache.keeps_predictions = true;
  SilenceProfile silence{{silence_value}, 1};
  compress_speaker_cache(cache, silence, counter, config, speakers, 1);
  EXPECT_EQ(cache.length, config.spkcache_len);
  return {cache.embeddings, cache.predictions};
}

TEST(SpeakerCacheCompression, KeepsEachSlotsBestFramesInTimeOrderFollowedByItsSilenceSlots) {
  const std::vector<float> p = {0.9f, 0.1f, 0.1f, 0.1f, 0.95f, 0.05f, 0.1f,
                                0.9f, 0.9f, 0.1f, 0.1f, 0.1f,  0.1f,  0.1f};
  int32_t counter = 4;
  const Cache all = compress(p, 2, config_with(6, 1), -1.0f, counter);
  EXPECT_EQ(all.embeddings, (std::vector<float>{100, 102, 104, -1, 103, -1}));
  EXPECT_EQ(all.predictions,
            (std::vector<float>{0.9f, 0.1f, 0.95f, 0.05f, 0.9f, 0.1f, 0, 0, 0.1f, 0.9f, 0, 0}));
  EXPECT_EQ(counter, 5);

  // Five slots: frames 0 and 4 score alike for slot 0 and the earlier one stays.
  const Cache tie = compress(p, 2, config_with(5, 1), -1.0f, counter);
  EXPECT_EQ(tie.embeddings, (std::vector<float>{100, 102, -1, 103, -1}));
  EXPECT_EQ(counter, 6);
}

TEST(SpeakerCacheCompression, ASilentSlotKeepsOnlySilenceAndUnfilledSlotsComeLast) {
  // Slot 1 never exceeds 0.5; only three of six indexes score above -inf.
  const std::vector<float> p = {0.9f, 0.1f, 0.1f, 0.2f, 0.8f, 0.1f, 0.1f, 0.1f};
  int32_t counter = 0;
  const Cache c = compress(p, 2, config_with(6, 1), 7.5f, counter);
  EXPECT_EQ(c.embeddings, (std::vector<float>{100, 102, 7.5f, 7.5f, 7.5f, 7.5f}));
  EXPECT_EQ(c.predictions, (std::vector<float>{0.9f, 0.1f, 0.8f, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Before any silence the silence embedding is zeros.
  const Cache zeros = compress(p, 2, config_with(6, 1), 0.0f, counter);
  EXPECT_EQ(zeros.embeddings, (std::vector<float>{100, 102, 0, 0, 0, 0}));
}

// A plain rendering of the compression: every ranking a full stable sort.
std::vector<int32_t> reference_kept_frames(const std::vector<float>& p, int32_t n, int32_t S,
                                           const SortformerStreamConfig& c) {
  const int32_t share = c.spkcache_len / S - c.silence_slots_per_speaker;
  const auto q = [&](float x) { return std::log(std::max(x, c.score_floor)); };
  std::vector<std::vector<float>> score(S, std::vector<float>(n));
  for (int32_t f = 0; f < n; ++f) {
    float base = 0;
    for (int32_t s = 0; s < S; ++s) base += q(1 - p[f * S + s]);
    for (int32_t s = 0; s < S; ++s) {
      const float x = p[f * S + s];
      score[s][f] = x > 0.5f ? base + q(x) - q(1 - x) + kLn2 : -kInf;
    }
  }
  for (auto& column : score) {
    if (std::count_if(column.begin(), column.end(), [](float v) { return v > 0; }) >=
        int(c.min_positive_fraction * share)) {
      for (float& v : column) v = v <= 0 ? -kInf : v;
    }
    for (int32_t f = c.spkcache_len; f < n; ++f) column[f] += c.recent_frame_boost;
    for (auto [k, scale] : {std::pair{int(c.strong_boost_fraction * share), 2.0f},
                            std::pair{int(c.weak_boost_fraction * share), 1.0f}}) {
      std::vector<int32_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&](int32_t a, int32_t b) { return column[a] > column[b]; });
      for (int32_t i = 0; i < std::min(k, n); ++i) column[order[i]] += scale * kLn2;
    }
  }
  const int32_t R = n + c.silence_slots_per_speaker;
  std::vector<std::pair<float, int32_t>> flat;
  for (int32_t s = 0; s < S; ++s) {
    for (int32_t f = 0; f < R; ++f) flat.emplace_back(f < n ? score[s][f] : kInf, s * R + f);
  }
  std::stable_sort(flat.begin(), flat.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int32_t> kept;
  for (int32_t j = 0; j < c.spkcache_len; ++j) {
    kept.push_back(j < int32_t(flat.size()) && flat[j].first != -kInf ? flat[j].second : c.disabled_index);
  }
  std::sort(kept.begin(), kept.end());
  for (int32_t& x : kept) x = x == c.disabled_index || x % R >= n ? -1 : x % R;
  return kept;
}

TEST(SpeakerCacheCompression, MatchesAPlainFullSortRendering) {
  std::mt19937 rng(122);
  // Probabilities on a coarse grid make ties between frames common.
  std::uniform_int_distribution<int> grid(0, 20);
  for (auto [n, S, L, G] : {std::tuple{40, 4, 24, 2}, std::tuple{60, 2, 30, 3}, std::tuple{25, 4, 24, 0},
                            std::tuple{30, 3, 29, 3}}) {
    std::vector<float> p(static_cast<size_t>(n) * S);
    for (float& x : p) x = static_cast<float>(grid(rng)) * 0.05f;
    const SortformerStreamConfig config = config_with(L, G, 0.05f);
    SpeakerCache cache;
    cache.length = n;
    for (int f = 0; f < n; ++f) cache.embeddings.push_back(static_cast<float>(f));
    cache.predictions = p;
    int32_t counter = 0;
    compress_speaker_cache(cache, SilenceProfile{{-1.0f}, 0}, counter, config, S, 1);
    std::vector<int32_t> kept;
    for (float e : cache.embeddings) kept.push_back(static_cast<int32_t>(e));
    EXPECT_EQ(kept, reference_kept_frames(p, n, S, config)) << n << " frames, " << S << " slots";
  }
}

}  // namespace
}  // namespace zelcor::sortformer
