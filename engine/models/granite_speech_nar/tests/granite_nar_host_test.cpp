// The host-side rules of a run: capture layers, BPE CTC pooling, text slots, slot collapse, the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/granite_speech_nar/granite_nar_encoder.h"
#include "models/granite_speech_nar/granite_nar_pooling.h"
#include "models/granite_speech_nar/granite_nar_run.h"
#include "models/granite_speech_nar/granite_nar_slots.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite_nar {
namespace {

TEST(GraniteNarCapture, EntriesNameLayersFromTheFileConvention) {
  const std::pair<int32_t, int32_t> cases[] = {{-1, 11}, {-12, 0}, {0, 0}, {1, 0}, {2, 1}, {12, 11}, {13, 12}};
  for (const auto& [index, layer] : cases) EXPECT_EQ(capture_layer(index, 12), layer) << index;
  EXPECT_EQ(self_conditioning_layer(12), 5);
  EXPECT_EQ(self_conditioning_layer(13), 5);
  EXPECT_EQ(self_conditioning_layer(2), 0);
}

// Rows of logits whose argmax is the given class (0.0 elsewhere).
std::vector<float> rows_with_argmax(const std::vector<int32_t>& classes, int32_t n_classes) {
  std::vector<float> logits(classes.size() * static_cast<size_t>(n_classes), 0.0f);
  for (size_t t = 0; t < classes.size(); ++t) logits[t * n_classes + classes[t]] = 1.0f;
  return logits;
}

struct PoolCase {
  const char* name;
  std::vector<int32_t> frame_classes;  // argmax of each frame
  std::vector<float> importance;
  int32_t window, blank;
  std::vector<int32_t> want;
};

TEST(GraniteNarPooling, WindowsCollapseIntoFirstPassIds) {
  const PoolCase cases[] = {
      {"repeat_broken_by_a_blank", {7, 7, 7, 7, 0, 0, 7, 7}, std::vector<float>(8, 1.0f), 2, 0, {6, 6}},
      {"repeats_merge", {7, 7, 7, 7, 7, 7}, std::vector<float>(6, 1.0f), 2, 0, {6}},
      {"silent_everywhere", {7, 7, 3, 3}, std::vector<float>(4, 0.0f), 2, 0, {}},
      {"a_silent_window_separates_repeats", {7, 7, 7, 7, 7, 7}, {1, 1, 0, 0, 1, 1}, 2, 0, {6, 6}},
      {"blank_five_keeps_class_ids", {3, 3, 5, 5, 0, 0}, std::vector<float>(6, 1.0f), 2, 5, {3, 0}},
      {"short_last_window", {2, 2, 4}, std::vector<float>(3, 1.0f), 2, 0, {1, 3}},
      {"importance_weights_the_mean", {2, 4}, {0.9f, 0.1f}, 2, 0, {1}},
  };
  for (const PoolCase& c : cases) {
    const std::vector<float> logits = rows_with_argmax(c.frame_classes, 8);
    std::vector<int32_t> ids = {99};
    pool_bpe_ctc(c.importance, logits.data(), 8, static_cast<int32_t>(c.frame_classes.size()), c.window, c.blank,
                 ids);
    EXPECT_EQ(ids, c.want) << c.name;
  }
}

TEST(GraniteNarPooling, DegenerateInputsGiveNoIds) {
  const std::vector<float> logits = rows_with_argmax({3, 3}, 4);
  const std::vector<float> importance(2, 1.0f);
  std::vector<int32_t> ids;
  pool_bpe_ctc(importance, logits.data(), 4, 2, 0, 0, ids);
  EXPECT_TRUE(ids.empty()) << "no window";
  pool_bpe_ctc(importance, logits.data(), 1, 2, 1, 5, ids);
  EXPECT_TRUE(ids.empty()) << "one class";
  testkit::LogCapture log;
  pool_bpe_ctc({1.0f}, logits.data(), 4, 2, 1, 0, ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(log.contains("granite_nar BPE CTC: importance has 1 entries, need >= 2"));
}

TEST(GraniteNarSlots, IdsSitBetweenEndOfTextSlotsAndShortListsArePadded) {
  std::vector<int32_t> slots;
  build_text_slots({12, 40}, 2, slots);
  EXPECT_EQ(slots, (std::vector<int32_t>{2, 12, 2, 40, 2, 2, 2, 2}));
  build_text_slots({5, 6, 7, 8, 9}, 2, slots);
  EXPECT_EQ(slots, (std::vector<int32_t>{2, 5, 2, 6, 2, 7, 2, 8, 2, 9, 2}));
  build_text_slots({}, 2, slots);
  EXPECT_EQ(slots, std::vector<int32_t>(8, 2));
}

TEST(GraniteNarSlots, CollapseDropsEndOfTextAndRepeats) {
  const int32_t eos = 2;
  const std::pair<std::vector<int32_t>, std::vector<int32_t>> cases[] = {
      {{eos, 12, 12, eos, 40, 40, eos, 7}, {12, 40, 7}},
      {{12, eos, 12}, {12, 12}},
      {{eos, eos}, {}},
  };
  for (const auto& [argmaxes, want] : cases) {
    std::vector<float> logits(argmaxes.size() * 50, 0.0f);
    for (size_t u = 0; u < argmaxes.size(); ++u) logits[u * 50 + argmaxes[u]] = 3.0f;
    std::vector<int32_t> ids;
    collapse_slot_logits(logits.data(), 50, static_cast<int32_t>(argmaxes.size()), eos, ids);
    EXPECT_EQ(ids, want);
  }
  std::vector<float> tie(50, 1.0f);
  std::vector<int32_t> ids;
  collapse_slot_logits(tie.data(), 50, 1, eos, ids);
  EXPECT_EQ(ids, std::vector<int32_t>{0}) << "the lower id wins a tie";
}

TEST(GraniteNarLimit, TheSessionsContextBoundsTheDecoder) {
  EXPECT_EQ(context_limit(0, 4096), 4096);
  EXPECT_EQ(context_limit(600, 4096), 600);
  EXPECT_EQ(context_limit(8192, 4096), 4096);
}

}  // namespace
}  // namespace zelcor::granite_nar
