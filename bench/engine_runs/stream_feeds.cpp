#include "stream_feeds.h"

#include <algorithm>
#include <chrono>

namespace zelcor::bench {
namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool time_stream(benchmark::State& state, zelcor_session* session, const std::vector<float>& audio,
                 size_t piece, const FeedWatch& watch, StreamFeedTotals& totals) {
  if (zelcor_stream_begin(session, nullptr, nullptr) != ZELCOR_OK) {
    state.SkipWithError("begin failed");
    return false;
  }
  const auto stream_start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < audio.size(); at += piece) {
    const int n = static_cast<int>(std::min(piece, audio.size() - at));
    watch.before_feed();
    const auto start = std::chrono::steady_clock::now();
    if (zelcor_stream_feed(session, audio.data() + at, n, nullptr) != ZELCOR_OK) {
      state.SkipWithError("feed failed");
      return false;
    }
    const double ms = ms_since(start);
    totals.feed_ms += ms;
    totals.max_feed_ms = std::max(totals.max_feed_ms, ms);
    ++totals.feeds;
    if (watch.ran_pass()) {
      totals.pass_feed_ms += ms;
      ++totals.pass_feeds;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  if (zelcor_stream_finalize(session, nullptr) != ZELCOR_OK) {
    state.SkipWithError("finalize failed");
    return false;
  }
  totals.finalize_ms += ms_since(start);
  totals.stream_ms += ms_since(stream_start);
  return true;
}

void publish_stream_counters(benchmark::State& state, const StreamFeedTotals& totals, double audio_seconds,
                             const std::string& pass_feed_counter) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["feed_ms"] = totals.feed_ms / static_cast<double>(std::max<int64_t>(totals.feeds, 1));
  state.counters[pass_feed_counter] =
      totals.pass_feed_ms / static_cast<double>(std::max<int64_t>(totals.pass_feeds, 1));
  state.counters["max_feed_ms"] = totals.max_feed_ms;
  state.counters["finalize_ms"] = totals.finalize_ms / iterations;
  state.counters["rtf"] = totals.stream_ms / 1000.0 / (audio_seconds * iterations);
}

}  // namespace zelcor::bench
