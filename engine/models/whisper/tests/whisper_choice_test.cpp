// Token choice over small logits rows (60 ids: text below 30, eot 30, specials, no-timestamps 39,
// timestamps 40..59), the sampling generator, the attempt scores and their acceptance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "models/whisper/whisper_choice.h"

namespace zelcor::whisper::test {
namespace {

constexpr int32_t kN = 60, kEot = 30, kNoTs = 39, kTs = 40;
const float kInf = std::numeric_limits<float>::infinity();

TimestampIds ids(int32_t max_initial = -1) { return {kEot, kNoTs, kTs, kN, max_initial}; }

std::vector<float> flat(float v = 0.0f) { return std::vector<float>(kN, v); }

// The ids a masked row still allows.
std::vector<int32_t> allowed(const std::vector<float>& row) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < kN; ++i)
    if (row[static_cast<size_t>(i)] != -kInf) out.push_back(i);
  return out;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

std::vector<int32_t> join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WhisperTimestampRules, AllowedIdsAfterEachKindOfSequence) {
  struct Case {
    const char* name;
    std::vector<int32_t> seq;
    int32_t max_initial;
    std::vector<int32_t> allowed;
  };
  // Text and specials outweigh the timestamps here (logits 5 against 0), so the mass rule stays out.
  const Case cases[] = {
      {"first_choice_limited", {}, 5, range(kTs, kTs + 6)},
      {"first_choice_unlimited", {}, -1, range(kTs, kN)},
      {"open_then_text", {kTs, 3}, -1, join(range(0, kNoTs), range(kTs + 1, kN))},
      // text closed by a timestamp: only ids >= eot, and the closing time itself may repeat
      {"closing_timestamp", {kTs, 3, kTs + 10}, -1, join(range(kEot, kNoTs), range(kTs + 10, kN))},
      // after a pair, no timestamp
      {"after_pair", {kTs, 3, kTs + 10, kTs + 10}, -1, range(0, kNoTs)},
      // 3.00 s (150 steps in a full vocabulary) then text: at least the next step
      {"monotonic", {kTs + 2, kTs + 2, 4, 5}, -1, join(range(0, kNoTs), range(kTs + 3, kN))},
  };
  for (const Case& c : cases) {
    std::vector<float> row = flat();
    for (int32_t i = 0; i < kTs; ++i) row[static_cast<size_t>(i)] = 5.0f;
    apply_timestamp_rules(row, c.seq, ids(c.max_initial));
    EXPECT_EQ(allowed(row), c.allowed) << c.name;
  }
}

TEST(WhisperTimestampRules, TimestampMassOutweighingTheBestTextForcesATimestamp) {
  std::vector<float> row = flat(-10.0f);
  row[3] = 1.0f;                                             // best text
  for (int32_t i = kTs; i < kN; ++i) row[static_cast<size_t>(i)] = -1.0f;  // 20 x e^-1 > e^1
  apply_timestamp_rules(row, std::vector<int32_t>{kTs, 3}, ids());
  EXPECT_GE(pick_greedy(row).index, kTs + 1);
  // One timestamp alone does not outweigh it.
  row = flat(-10.0f);
  row[3] = 1.0f;
  row[kTs + 4] = 0.5f;
  apply_timestamp_rules(row, std::vector<int32_t>{kTs, 3}, ids());
  EXPECT_EQ(pick_greedy(row).index, 3);
}

TEST(WhisperSuppress, ListsSkipIdsOutsideTheRowAndBeginOnlyOnTheFirstChoice) {
  const std::vector<int32_t> suppress = {1, -5, 2, 600};
  const std::vector<int32_t> begin = {7, kEot, 99};
  std::vector<float> row = flat();
  apply_suppress_lists(row, suppress, begin, false);
  EXPECT_EQ(allowed(row).size(), static_cast<size_t>(kN - 2));
  row = flat();
  apply_suppress_lists(row, suppress, begin, true);
  EXPECT_EQ(allowed(row).size(), static_cast<size_t>(kN - 4));
  EXPECT_EQ(row[7], -kInf);
  EXPECT_EQ(row[kEot], -kInf);
}

TEST(WhisperGreedy, TiesSingleValuesAndEmptyRows) {
  EXPECT_EQ(pick_greedy(std::vector<float>{1.0f, 3.0f, 3.0f}).index, 1);
  const Pick one = pick_greedy(std::vector<float>{4.0f});
  EXPECT_EQ(one.index, 0);
  EXPECT_DOUBLE_EQ(one.logprob, 0.0);
  const Pick none = pick_greedy(std::vector<float>(4, -kInf));
  EXPECT_EQ(none.index, 0);
  EXPECT_EQ(none.logprob, -INFINITY);
  const Pick two = pick_greedy(std::vector<float>{0.0f, std::log(3.0f)});
  EXPECT_NEAR(two.logprob, std::log(0.75), 1e-6);
}

// The first maximum wherever it lies: ties across lanes of eight and in the tail after the last
// whole lane, NaN (which never wins, and at index 0 gives 0), rows of -inf, signed zeros.
TEST(WhisperGreedy, FirstMaximumAnywhereInTheRow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> row;
    int32_t want;
  };
  std::vector<float> tail(19, 0.0f);
  tail[18] = 1.0f;
  std::vector<float> lanes(24, -1.0f);
  lanes[11] = lanes[3] = lanes[20] = 2.0f;
  std::vector<float> late_nan(17, 0.0f);
  late_nan[9] = nan;
  late_nan[13] = 0.5f;
  const Case cases[] = {
      {"empty", {}, 0},
      {"max first", {5.0f, 1.0f, 5.0f, 2.0f, 3.0f, 1.0f, 0.0f, 4.0f, 5.0f}, 0},
      {"ties across lanes", lanes, 3},
      {"max in the tail", tail, 18},
      {"nan first", {nan, 1.0f, 2.0f}, 0},
      {"nan later", late_nan, 13},
      {"all -inf", std::vector<float>(10, -kInf), 0},
      {"signed zeros", {-kInf, -0.0f, 0.0f, -1.0f}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(first_max(c.row), c.want) << c.name;
}

// The softmax of `row` with `suppress` applied, in single precision, as the step graph gives it.
std::vector<float> suppressed_softmax(std::vector<float> row, const std::vector<int32_t>& suppress) {
  for (int32_t id : suppress) row[static_cast<size_t>(id)] = -kInf;
  double top = -INFINITY, sum = 0.0;
  for (float v : row) top = std::max(top, static_cast<double>(v));
  for (float v : row) sum += std::exp(v - top);
  std::vector<float> p;
  for (float v : row) p.push_back(static_cast<float>(std::exp(v - top) / sum));
  return p;
}

// Without timestamp rules: the suppress list removes the largest value, the first of the
// remaining maxima is chosen, only its probability is asked for, and its log-probability is the
// log of the answer; a chosen -inf asks nothing.
TEST(WhisperGreedy, ChoiceWithAProbabilityFromElsewhere) {
  std::vector<float> row = flat(-1.0f);
  row[4] = 9.0f;
  row[12] = row[20] = 3.0f;
  const std::vector<int32_t> suppress = {4, 90};
  const ChoiceRules rules{suppress, {}, false, ids()};
  std::vector<int32_t> asked;
  SuppressedProbabilities probs;
  probs.at = [&asked](int32_t index) {
    asked.push_back(index);
    return 0.25f;
  };
  probs.row = []() -> std::span<const float> {
    ADD_FAILURE() << "the whole row was read";
    return {};
  };
  const Pick pick = choose_greedy_with_probabilities(row, {}, rules, probs);
  EXPECT_EQ(pick.index, 12);
  EXPECT_NEAR(pick.logprob, std::log(0.25), 1e-9);
  EXPECT_EQ(asked, std::vector<int32_t>{12});
  EXPECT_EQ(row[4], -kInf);

  std::vector<float> blocked(4, -kInf);
  const Pick none = choose_greedy_with_probabilities(blocked, {}, rules, probs);
  EXPECT_EQ(none.index, 0);
  EXPECT_EQ(none.logprob, -INFINITY);
  EXPECT_EQ(asked.size(), 1u);
}

// With timestamp rules the choice and its log-probability are choose_token's at T = 0: after text
// (timestamps and text open), after a closing timestamp (text shut), and when the ids left keep
// too little probability for single precision (worked out from the row).
TEST(WhisperGreedy, ChoiceWithProbabilitiesFromElsewhereFollowsTheTimestampRules) {
  struct Case {
    const char* name;
    std::vector<int32_t> seq;
    float text_logit;  // of id 3; the others are seeded around 0
  };
  const Case cases[] = {{"after text", {kTs, 5}, 2.0f},
                        {"after a closing timestamp", {kTs, 5, kTs + 6}, 2.0f},
                        {"almost no probability left", {kTs, 5, kTs + 6}, 120.0f}};
  const std::vector<int32_t> suppress = {1, 7};
  const ChoiceRules rules{suppress, {}, true, ids()};
  for (const Case& c : cases) {
    std::vector<float> row(static_cast<size_t>(kN));
    for (int32_t i = 0; i < kN; ++i) row[static_cast<size_t>(i)] = std::sin(1.7f * static_cast<float>(i));
    row[3] = c.text_logit;
    std::vector<float> exact_row = row;
    std::mt19937 gen(1);
    std::vector<double> scratch;
    const Pick want = choose_token(exact_row, c.seq, false, 0.0f, rules, gen, scratch);
    const std::vector<float> p = suppressed_softmax(row, suppress);
    SuppressedProbabilities probs;
    probs.at = [&p](int32_t index) { return p[static_cast<size_t>(index)]; };
    probs.row = [&p]() -> std::span<const float> { return p; };
    const Pick got = choose_greedy_with_probabilities(row, c.seq, rules, probs);
    EXPECT_EQ(got.index, want.index) << c.name;
    EXPECT_NEAR(got.logprob, want.logprob, 1e-5) << c.name;
    EXPECT_EQ(row, exact_row) << c.name;
  }
}

TEST(WhisperSampling, CanonicalDoubleFromTwoOutputs) {
  std::mt19937 a(7), b(7);
  const double r1 = b(), r2 = b();
  EXPECT_DOUBLE_EQ(canonical_double(a), (r2 * 4294967296.0 + r1) / 18446744073709551616.0);
  // The standard generator: the 10000th output of a default-seeded MT19937.
  std::mt19937 standard(5489u);
  standard.discard(9999);
  EXPECT_EQ(standard(), 4123659995u);
}

TEST(WhisperSampling, FixedSeedOneFiniteAndUniformRows) {
  std::vector<double> scratch;
  const std::vector<float> row = {0.0f, 1.0f, 2.0f, -kInf, 0.5f};
  std::mt19937 g1(42), g2(42);
  std::vector<int32_t> first, second;
  for (int i = 0; i < 20; ++i) first.push_back(pick_sampled(row, g1, scratch, 1.0f));
  for (int i = 0; i < 20; ++i) second.push_back(pick_sampled(row, g2, scratch, 1.0f));
  EXPECT_EQ(first, second);
  for (int32_t v : first) EXPECT_NE(v, 3);

  // The same draws by hand: the first index whose running sum exceeds u.
  std::mt19937 g3(42), g4(42);
  const double p[] = {std::exp(-2.0), std::exp(-1.0), 1.0, 0.0, std::exp(-1.5)};
  const double sum = p[0] + p[1] + p[2] + p[4];
  for (int i = 0; i < 20; ++i) {
    const double u = sum * canonical_double(g4);
    int32_t want = 4;
    double run = 0.0;
    for (int32_t k = 0; k < 5; ++k) {
      run += p[k];
      if (run > u) {
        want = k;
        break;
      }
    }
    EXPECT_EQ(pick_sampled(row, g3, scratch, 1.0f), want);
  }

  std::mt19937 g(1);
  std::vector<float> single(8, -kInf);
  single[5] = -3.0f;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pick_sampled(single, g, scratch, 0.7f), 5);
  EXPECT_EQ(pick_sampled(std::vector<float>(8, -kInf), g, scratch, 0.7f), 0);

  std::vector<int> counts(4, 0);
  for (int i = 0; i < 8000; ++i) ++counts[static_cast<size_t>(pick_sampled(std::vector<float>(4, 2.0f), g, scratch, 1.0f))];
  for (int c : counts) EXPECT_NEAR(c, 2000, 200);
}

TEST(WhisperLogprob, TemperedLikeTheSampledDistribution) {
  const std::vector<float> row = {1.0f, 2.0f, -kInf, 0.5f};
  auto log_softmax = [&](double scale, size_t i) {
    double sum = 0.0;
    for (float v : row)
      if (std::isfinite(v)) sum += std::exp(scale * v);
    return scale * row[i] - std::log(sum);
  };
  EXPECT_NEAR(token_logprob(row, 1, 0.5f), log_softmax(2.0, 1), 1e-9);
  EXPECT_NEAR(token_logprob(row, 0, 0.0f), log_softmax(1.0, 0), 1e-9);
  EXPECT_NEAR(token_logprob(row, 0, -1.0f), log_softmax(1.0, 0), 1e-9);
  EXPECT_EQ(token_logprob(row, 4, 0.0f), -INFINITY);
  EXPECT_EQ(token_logprob(row, -1, 0.0f), -INFINITY);
}

TEST(WhisperScores, NoSpeechCompressionAndAcceptance) {
  std::vector<float> row = {0.0f, std::log(3.0f), -kInf};
  EXPECT_NEAR(no_speech_probability(row, 1), 0.75f, 1e-6);
  EXPECT_EQ(no_speech_probability(std::vector<float>(3, -kInf), 1), 0.0f);

  EXPECT_EQ(whisper_compression_ratio({}, 51865), 0.0f);
  EXPECT_GT(whisper_compression_ratio(std::vector<int32_t>(100, 50300), 51865), 2.4f);
  std::vector<int32_t> varied;
  for (int32_t i = 0; i < 100; ++i) varied.push_back((i * 7919) % 50000);
  EXPECT_LT(whisper_compression_ratio(varied, 51865), 1.5f);
  // Two bytes per id for a Whisper vocabulary, one for a 200-id one: same ids, half the input.
  const std::vector<int32_t> repeated(64, 65);
  EXPECT_GT(whisper_compression_ratio(repeated, 51865), whisper_compression_ratio(repeated, 200));

  struct Case {
    float avg, cr, ns;
    bool accepted, silence;
  };
  const Case cases[] = {{-0.5f, 2.4f, 0.0f, true, false}, {-0.5f, 2.41f, 0.0f, false, false},
                        {-1.5f, 1.0f, 0.7f, true, true},  {-1.5f, 1.0f, 0.5f, false, false},
                        {NAN, 1.0f, 0.9f, false, false},  {-0.5f, NAN, 0.0f, false, false},
                        {-1.0f, 2.0f, 0.9f, true, false}};
  for (const Case& c : cases) {
    const AttemptVerdict v = accept_attempt(c.avg, c.cr, c.ns, -1.0f, 2.4f, 0.6f);
    EXPECT_EQ(v.accepted, c.accepted) << c.avg << " " << c.cr << " " << c.ns;
    EXPECT_EQ(v.silence, c.silence) << c.avg << " " << c.cr << " " << c.ns;
  }
}

}  // namespace
}  // namespace zelcor::whisper::test
