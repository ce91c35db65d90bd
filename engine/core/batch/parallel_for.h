#pragma once

#include <functional>

// A parallel loop over item numbers on plain threads.
namespace zelcor {

// The number of threads, the caller's included, that parallel_for uses: min(threads, n), with
// `threads` below 1 meaning `hardware`; 0 when n is below 1.
int parallel_worker_count(int n, int threads, int hardware);

// Calls `item` once for every number from 0 to n-1, spread over parallel_worker_count threads
// that take numbers from one shared counter. A false result does not stop the other items.
// True when every item returned true (and for n below 1).
bool parallel_for(int n, int threads, const std::function<bool(int)>& item);

}  // namespace zelcor
