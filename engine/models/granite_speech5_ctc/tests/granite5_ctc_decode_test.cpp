// Greedy CTC with probabilities and the result it leaves in the session.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "granite5_ctc_fixture.h"
#include "loaded_granite5_ctc.h"
#include "models/granite_speech5_ctc/granite5_ctc_decode.h"

namespace zelcor::granite5_ctc::test {
namespace {

constexpr int32_t kV = 4, kBlank = 0;

// One row per frame, the listed class winning by 2 over the others at 0.
std::vector<float> rows_for(const std::vector<int32_t>& winners) {
  std::vector<float> logits;
  for (const int32_t w : winners)
    for (int32_t k = 0; k < kV; ++k) logits.push_back(k == w ? 2.0f : 0.0f);
  return logits;
}

std::vector<int32_t> ids_of(const std::vector<CtcEmission>& e) {
  std::vector<int32_t> ids;
  for (const CtcEmission& x : e) ids.push_back(x.id);
  return ids;
}

TEST(Granite5CtcGreedy, CollapsesRepeatsAndBlanks) {
  const struct {
    const char* name;
    std::vector<int32_t> winners;
    std::vector<int32_t> emitted;
  } cases[] = {
      {"a blank between equal tokens lets the second through", {1, 1, kBlank, 1, 2, 2}, {1, 1, 2}},
      {"repeats without a blank collapse", {1, 1, 1, 2, 2}, {1, 2}},
      {"all blank", {kBlank, kBlank}, {}},
      {"blank at both ends", {kBlank, 3, kBlank}, {3}},
  };
  std::vector<CtcEmission> e;
  for (const auto& c : cases) {
    const std::vector<float> logits = rows_for(c.winners);
    granite5_ctc_greedy(logits.data(), static_cast<int32_t>(c.winners.size()), kV, kBlank, e);
    EXPECT_EQ(ids_of(e), c.emitted) << c.name;
  }
}

TEST(Granite5CtcGreedy, EmitsTheSoftmaxProbabilityOfTheWinner) {
  const std::vector<float> logits = {0.0f, 3.0f, 1.0f, -1.0f, /* ties go to the first */ 0.0f,
                                     0.0f, 5.0f, 5.0f};
  std::vector<CtcEmission> e;
  granite5_ctc_greedy(logits.data(), 2, kV, kBlank, e);
  ASSERT_EQ(ids_of(e), (std::vector<int32_t>{1, 2}));
  const double sum = 1.0 + std::exp(3.0) + std::exp(1.0) + std::exp(-1.0);
  EXPECT_NEAR(e[0].p, std::exp(3.0) / sum, 1e-6);
  EXPECT_NEAR(e[1].p, 1.0 / (2.0 + 2.0 * std::exp(-5.0)), 1e-6);

  // Nothing for missing logits or an empty shape; the list is emptied first.
  granite5_ctc_greedy(nullptr, 2, kV, kBlank, e);
  EXPECT_TRUE(e.empty());
  e.push_back({1, 1.0f});
  granite5_ctc_greedy(logits.data(), 0, kV, kBlank, e);
  EXPECT_TRUE(e.empty());
}

TEST(Granite5CtcResult, OneSegmentOfTheWholeClipWithCollapsedSpaces) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  zelcor_session& s = *m.loaded->session;
  const Tokenizer& vocab = m.model().vocab;
  const std::vector<CtcEmission> emissions = {{3, 0.5f}, {5, 0.25f}, {3, 1.0f}};
  set_granite5_ctc_result(s, vocab, emissions, 1234);
  ASSERT_TRUE(s.has_result);
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  ASSERT_EQ(s.tokens.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.tokens[i].id, emissions[i].id);
    EXPECT_EQ(s.tokens[i].p, emissions[i].p);
    EXPECT_EQ(s.tokens[i].text, vocab.decode(&emissions[i].id, 1));
    EXPECT_EQ(s.tokens[i].word_index, -1);
    EXPECT_EQ(s.tokens[i].t0_ms, 0);
    EXPECT_EQ(s.tokens[i].t1_ms, 0);
  }
  const std::vector<int32_t> ids = {3, 5, 3};
  EXPECT_EQ(s.raw_text, vocab.decode(ids.data(), 3));
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].t1_ms, 1234);
  EXPECT_EQ(s.segments[0].n_tokens, 3);
  EXPECT_EQ(s.segments[0].text, s.full_text);
  EXPECT_TRUE(s.words.empty());
  EXPECT_EQ(s.full_text, "c e c");  // pieces "\u2581c", "\u2581e": the word marks become single spaces

  set_granite5_ctc_result(s, vocab, {}, 500);  // all blank
  EXPECT_TRUE(s.has_result);
  EXPECT_TRUE(s.tokens.empty());
  EXPECT_TRUE(s.segments.empty());
  EXPECT_TRUE(s.full_text.empty());
  EXPECT_TRUE(s.raw_text.empty());
}

}  // namespace
}  // namespace zelcor::granite5_ctc::test
