#include "core/batch/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/batch/thread_rules.h"

namespace zelcor {

int parallel_worker_count(int n, int threads, int hardware) {
  if (n < 1) return 0;
  if (threads < 1) threads = std::max(1, hardware);
  return std::min(threads, n);
}

bool parallel_for(int n, int threads, const std::function<bool(int)>& item) {
  const int workers = parallel_worker_count(n, threads, hardware_threads());
  if (workers == 0) return true;
  std::atomic<int> next{0};
  std::atomic<bool> all_ok{true};
  auto work = [&] {
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      if (!item(i)) all_ok.store(false);
    }
  };
  std::vector<std::thread> extra;
  extra.reserve(static_cast<size_t>(workers - 1));
  for (int w = 1; w < workers; ++w) extra.emplace_back(work);
  work();
  for (std::thread& t : extra) t.join();
  return all_ok.load();
}

}  // namespace zelcor
