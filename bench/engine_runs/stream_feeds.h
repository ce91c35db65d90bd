#pragma once

// The timed feed loop of the streaming benchmarks: a stream begun, fed in pieces and finalized,
// with the feeds that ran a pass timed apart.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::bench {

// Feed and finalize times in milliseconds, summed over the streams.
struct StreamFeedTotals {
  double feed_ms = 0.0;
  double pass_feed_ms = 0.0;  // of the feeds that ran a pass
  double max_feed_ms = 0.0;   // the longest feed
  double finalize_ms = 0.0;
  double stream_ms = 0.0;  // from the first feed to the end of the finalize
  int64_t feeds = 0;
  int64_t pass_feeds = 0;
};

// What a benchmark watches around each feed: `before_feed` runs just before it, `ran_pass` just
// after it tells whether it ran a pass.
struct FeedWatch {
  std::function<void()> before_feed = [] {};
  std::function<bool()> ran_pass;
};

// Begins a stream on `session`, feeds `audio` in pieces of `piece` samples and finalizes it,
// adding the times to `totals`; the stream is left finalized. False (the benchmark skipped with
// an error) when a call failed.
bool time_stream(benchmark::State& state, zelcor_session* session, const std::vector<float>& audio,
                 size_t piece, const FeedWatch& watch, StreamFeedTotals& totals);

// Per-stream averages over the iterations: "feed_ms" (mean of a feed), `pass_feed_counter` (mean of
// the feeds that ran a pass), "max_feed_ms", "finalize_ms" and "rtf" (stream time over audio time).
void publish_stream_counters(benchmark::State& state, const StreamFeedTotals& totals, double audio_seconds,
                             const std::string& pass_feed_counter);

}  // namespace zelcor::bench
