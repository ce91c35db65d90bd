#include "models/whisper/whisper_choice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <zlib.h>

namespace zelcor::whisper {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

void block(std::span<float> row, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(row.size()));
  for (int64_t i = from; i < to; ++i) row[static_cast<size_t>(i)] = kNegInf;
}

void block_listed(std::span<float> row, std::span<const int32_t> ids) {
  for (int32_t id : ids)
    if (id >= 0 && static_cast<size_t>(id) < row.size()) row[static_cast<size_t>(id)] = kNegInf;
}

// m + log sum exp(x - m) over the finite values of scale * row; -inf when there is none.
double log_sum_exp(std::span<const float> row, double scale) {
  double m = -INFINITY;
  for (float v : row)
    if (std::isfinite(v)) m = std::max(m, scale * v);
  if (!std::isfinite(m)) return -INFINITY;
  double sum = 0.0;
  for (float v : row)
    if (std::isfinite(v)) sum += std::exp(scale * v - m);
  return sum > 0.0 ? m + std::log(sum) : -INFINITY;
}

bool is_timestamp(int32_t id, const TimestampIds& ids) { return id >= ids.timestamp_begin && id < ids.n_vocab; }

int64_t clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Adds the time since the previous lap to one part of `times`; nothing without them.
class ChoiceLaps {
 public:
  explicit ChoiceLaps(ChoiceTimes* times) : times_(times), mark_(times != nullptr ? clock_us() : 0) {}
  void operator()(int64_t ChoiceTimes::*part) {
    if (times_ == nullptr) return;
    const int64_t now = clock_us();
    times_->*part += now - mark_;
    mark_ = now;
  }

 private:
  ChoiceTimes* times_;
  int64_t mark_;
};

}  // namespace

int32_t first_max(std::span<const float> row) {
  if (row.empty() || std::isnan(row[0])) return 0;
  // The largest value in eight independent lanes (a NaN never compares greater), then the first
  // index holding it: the same index as one strict greater-than scan, without its dependency on
  // the index found so far.
  constexpr size_t kLanes = 8;
  float lane[kLanes];
  std::fill(lane, lane + kLanes, row[0]);
  const size_t n = row.size(), whole = n / kLanes * kLanes;
  for (size_t i = 0; i < whole; i += kLanes)
    for (size_t j = 0; j < kLanes; ++j) lane[j] = row[i + j] > lane[j] ? row[i + j] : lane[j];
  float m = lane[0];
  for (size_t j = 1; j < kLanes; ++j) m = lane[j] > m ? lane[j] : m;
  for (size_t i = whole; i < n; ++i) m = row[i] > m ? row[i] : m;
  size_t i = 0;
  while (row[i] != m) ++i;
  return static_cast<int32_t>(i);
}

void apply_suppress_lists(std::span<float> row, std::span<const int32_t> suppress,
                          std::span<const int32_t> begin_suppress, bool first_choice) {
  block_listed(row, suppress);
  if (first_choice) block_listed(row, begin_suppress);
}

void apply_timestamp_rules(std::span<float> row, std::span<const int32_t> seq, const TimestampIds& ids) {
  const int64_t a = ids.timestamp_begin, b = std::min<int64_t>(ids.n_vocab, static_cast<int64_t>(row.size()));
  if (ids.no_timestamps >= 0 && ids.no_timestamps < b) row[static_cast<size_t>(ids.no_timestamps)] = kNegInf;
  const size_t n = seq.size();
  const bool last_ts = n > 0 && is_timestamp(seq[n - 1], ids);
  const bool penult_ts = n < 2 || is_timestamp(seq[n - 2], ids);
  if (last_ts) {
    if (penult_ts) {
      block(row, a, b);
    } else {
      block(row, 0, std::min<int64_t>(ids.eot, b));
    }
  }
  for (size_t i = n; i-- > 0;) {
    if (!is_timestamp(seq[i], ids)) continue;
    int64_t limit = (last_ts && !penult_ts) ? seq[i] : seq[i] + 1;
    block(row, a, std::min<int64_t>(limit, b));
    break;
  }
  if (n == 0) {
    block(row, 0, a);
    if (ids.max_initial >= 0 && a + ids.max_initial + 1 < b) block(row, a + ids.max_initial + 1, b);
  }
  if (a < b) {
    const double timestamp_mass = log_sum_exp(row.subspan(static_cast<size_t>(a), static_cast<size_t>(b - a)), 1.0);
    double best_text = -INFINITY;
    for (int64_t i = 0; i < a && i < static_cast<int64_t>(row.size()); ++i)
      best_text = std::max(best_text, static_cast<double>(row[static_cast<size_t>(i)]));
    if (timestamp_mass > best_text) block(row, 0, a);
  }
}

Pick pick_greedy(std::span<const float> row) {
  Pick p;
  if (row.empty()) {
    p.logprob = -INFINITY;
    return p;
  }
  p.index = first_max(row);
  const double lse = log_sum_exp(row, 1.0);
  p.logprob = std::isfinite(lse) ? row[static_cast<size_t>(p.index)] - lse : -INFINITY;
  return p;
}

double canonical_double(std::mt19937& gen) {
  const double r1 = gen();
  const double r2 = gen();
  return (r2 * 4294967296.0 + r1) * 0x1p-64;
}

int32_t pick_sampled(std::span<const float> row, std::mt19937& gen, std::vector<double>& scratch, float T) {
  double m = -INFINITY;
  for (float v : row)
    if (std::isfinite(v)) m = std::max(m, static_cast<double>(v));
  if (!std::isfinite(m)) return 0;
  if (scratch.size() < row.size()) scratch.resize(row.size());
  double sum = 0.0;
  for (size_t i = 0; i < row.size(); ++i) {
    scratch[i] = std::isfinite(row[i]) ? std::exp((row[i] - m) / T) : 0.0;
    sum += scratch[i];
  }
  if (!(sum > 0.0)) return first_max(row);
  const double u = sum * canonical_double(gen);
  double running = 0.0;
  for (size_t i = 0; i < row.size(); ++i) {
    running += scratch[i];
    if (running > u) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(row.size()) - 1;
}

double token_logprob(std::span<const float> row, int32_t index, float T) {
  if (index < 0 || static_cast<size_t>(index) >= row.size()) return -INFINITY;
  // The distribution the token was sampled from: the logits divided by the temperature.
  const double scale = T > 0.0f ? 1.0 / T : 1.0;
  const double lse = log_sum_exp(row, scale);
  if (!std::isfinite(lse)) return -INFINITY;
  return scale * row[static_cast<size_t>(index)] - lse;
}

float no_speech_probability(std::span<const float> row, int32_t no_speech) {
  if (no_speech < 0 || static_cast<size_t>(no_speech) >= row.size()) return 0.0f;
  const double lse = log_sum_exp(row, 1.0);
  if (!std::isfinite(lse) || !std::isfinite(row[static_cast<size_t>(no_speech)])) return 0.0f;
  return static_cast<float>(std::exp(row[static_cast<size_t>(no_speech)] - lse));
}

float whisper_compression_ratio(std::span<const int32_t> tokens, int32_t n_vocab) {
  if (tokens.empty()) return 0.0f;
  const size_t width = n_vocab >= 2 ? static_cast<size_t>(std::floor(std::log2(n_vocab) / 8.0)) + 1 : 1;
  std::vector<Bytef> input;
  input.reserve(tokens.size() * width);
  for (int32_t id : tokens) {
    const auto v = static_cast<uint32_t>(id);
    for (size_t b = 0; b < width; ++b) input.push_back(static_cast<Bytef>((v >> (8 * b)) & 0xFFu));
  }
  uLongf out_len = compressBound(static_cast<uLong>(input.size()));
  std::vector<Bytef> output(out_len);
  if (compress2(output.data(), &out_len, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION) !=
          Z_OK ||
      out_len == 0)
    return 0.0f;
  return static_cast<float>(static_cast<double>(input.size()) / static_cast<double>(out_len));
}

Pick choose_token(std::span<float> row, std::span<const int32_t> seq, bool first_choice, float T,
                  const ChoiceRules& rules, std::mt19937& gen, std::vector<double>& scratch, ChoiceTimes* times) {
  ChoiceLaps lap(times);
  apply_suppress_lists(row, rules.suppress, rules.begin_suppress, first_choice);
  lap(&ChoiceTimes::suppress);
  if (rules.want_timestamps) apply_timestamp_rules(row, seq, rules.ids);
  lap(&ChoiceTimes::ts);
  // Greedy is the first maximum (index 0 for an empty row) with its plain log-softmax.
  Pick pick;
  pick.index = T <= 0.0f ? first_max(row) : pick_sampled(row, gen, scratch, T);
  lap(&ChoiceTimes::sample);
  pick.logprob = token_logprob(row, pick.index, T);
  lap(&ChoiceTimes::logprob);
  return pick;
}

Pick choose_greedy_with_probabilities(std::span<float> row, std::span<const int32_t> seq, const ChoiceRules& rules,
                                      const SuppressedProbabilities& probs, ChoiceTimes* times) {
  ChoiceLaps lap(times);
  block_listed(row, rules.suppress);
  lap(&ChoiceTimes::suppress);
  if (rules.want_timestamps) apply_timestamp_rules(row, seq, rules.ids);
  lap(&ChoiceTimes::ts);
  Pick pick;
  pick.index = first_max(row);
  lap(&ChoiceTimes::sample);
  const auto index = static_cast<size_t>(pick.index);
  if (index >= row.size() || !std::isfinite(row[index])) {
    pick.logprob = -INFINITY;
  } else if (!rules.want_timestamps) {
    const float p = probs.at(pick.index);
    pick.logprob = p > 0.0f ? std::log(static_cast<double>(p)) : token_logprob(row, pick.index, 0.0f);
  } else {
    const std::span<const float> p = probs.row();
    double kept = 0.0;
    for (size_t i = 0; i < row.size() && i < p.size(); ++i)
      if (std::isfinite(row[i])) kept += p[i];
    pick.logprob = kept > 1e-30 && index < p.size() && p[index] > 0.0f
                       ? std::log(static_cast<double>(p[index])) - std::log(kept)
                       : token_logprob(row, pick.index, 0.0f);
  }
  lap(&ChoiceTimes::logprob);
  return pick;
}

AttemptVerdict accept_attempt(float avg_logprob, float compression_ratio, float no_speech_prob, float logprob_thold,
                              float compression_ratio_thold, float no_speech_thold) {
  if (avg_logprob < logprob_thold && no_speech_prob > no_speech_thold) return {true, true};
  if (avg_logprob >= logprob_thold && compression_ratio <= compression_ratio_thold) return {true, false};
  return {};
}

}  // namespace zelcor::whisper
