#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

// Host-side token choice over one logits row and the scoring of a window attempt.
namespace zelcor::whisper {

// The ids the timestamp rules work with.
struct TimestampIds {
  int32_t eot = 0;
  int32_t no_timestamps = -1;
  int32_t timestamp_begin = 0;  // no_timestamps + 1
  int32_t n_vocab = 0;
  int32_t max_initial = -1;  // latest first timestamp in steps, -1 for no limit
};

// -inf at every id of `suppress` (ids outside the row skipped), and of `begin_suppress` on the
// first choice of an attempt.
void apply_suppress_lists(std::span<float> row, std::span<const int32_t> suppress,
                          std::span<const int32_t> begin_suppress, bool first_choice);

// -inf wherever the timestamp rules forbid the next token after `seq` (the attempt's tokens).
void apply_timestamp_rules(std::span<float> row, std::span<const int32_t> seq, const TimestampIds& ids);

struct Pick {
  int32_t index = 0;
  double logprob = 0.0;
};

// One choice after `seq`: the suppress lists (the begin list on the first choice), the timestamp
// rules when decoding with timestamps, then greedy (T <= 0) or sampled at T with its log-probability.
struct ChoiceRules {
  std::span<const int32_t> suppress;
  std::span<const int32_t> begin_suppress;
  bool want_timestamps = false;
  TimestampIds ids;
};

// The index of the first maximum (0 for an empty row or one that starts with NaN).
int32_t first_max(std::span<const float> row);

// The first maximum and its log-probability.
Pick pick_greedy(std::span<const float> row);

// A uniform double in [0, 1) from two consecutive outputs r1, r2: (r2 * 2^32 + r1) * 2^-64.
double canonical_double(std::mt19937& gen);

// Samples from softmax(row / T), T > 0; `scratch` grows to the row and is reused.
int32_t pick_sampled(std::span<const float> row, std::mt19937& gen, std::vector<double>& scratch, float T);

// log softmax(row / T)[index] (T <= 0: the plain log-softmax); -inf for an index outside the row.
double token_logprob(std::span<const float> row, int32_t index, float T);

// softmax(row)[no_speech], 0 when the row has no finite value.
float no_speech_probability(std::span<const float> row, int32_t no_speech);

// Length over zlib-compressed length of the tokens written in floor(log2(n_vocab) / 8) + 1
// little-endian bytes each; 0 for no tokens or a failed compression.
float whisper_compression_ratio(std::span<const int32_t> tokens, int32_t n_vocab);

struct AttemptVerdict {
  bool accepted = false;
  bool silence = false;
};

// Host time of a choice's parts in microseconds, summed over choices.
struct ChoiceTimes {
  int64_t suppress = 0;
  int64_t ts = 0;      // timestamp rules
  int64_t sample = 0;  // the pick
  int64_t logprob = 0;
};

// `times`, when given, receives the time of each part.
Pick choose_token(std::span<float> row, std::span<const int32_t> seq, bool first_choice, float T,
                  const ChoiceRules& rules, std::mt19937& gen, std::vector<double>& scratch,
                  ChoiceTimes* times = nullptr);

// The probabilities of a step's ids under the softmax of its row with the suppress list applied,
// computed where the row was made: one id's, or the whole row's.
struct SuppressedProbabilities {
  std::function<float(int32_t)> at;
  std::function<std::span<const float>()> row;
};

// A greedy choice after the first one (choose_token's index at T = 0) whose log-probability comes
// from `probs` instead of a pass of exponentials over the row: the log of the chosen id's
// probability, less, with timestamp rules, the log of the probability the ids they allow keep.
// When those keep almost none (below 1e-30, where single precision fades) the log-probability is
// worked out from the row as choose_token does.
Pick choose_greedy_with_probabilities(std::span<float> row, std::span<const int32_t> seq, const ChoiceRules& rules,
                                      const SuppressedProbabilities& probs, ChoiceTimes* times = nullptr);

// Silence: avg below logprob_thold with no-speech above its threshold; good: avg at least
// logprob_thold and the ratio at most its threshold. Anything else (NaN too) is not accepted.

AttemptVerdict accept_attempt(float avg_logprob, float compression_ratio, float no_speech_prob,
                              float logprob_thold, float compression_ratio_thold, float no_speech_thold);

}  // namespace zelcor::whisper
