// The window of ranges the parallel streams of one file may fetch ahead of the first unfinished.

#include "managers/model/download/range_window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.h"

namespace quorvel::managers {
namespace {

struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

core::Task<void> take(RangeWindow& window, std::size_t k, Journal& journal) {
  co_await window.wait_turn(k);
  journal.add("range " + std::to_string(k));
}

TEST(RangeWindow, ARangePastTheWindowStartsOnlyOnceTheHeadHasMovedOrTheWindowCloses) {
  core::Runtime runtime(core::Runtime::Options{2, 1});
  RangeWindow window(2);
  Journal journal;

  runtime.spawn(take(window, 0, journal)).wait();
  runtime.spawn(take(window, 1, journal)).wait();
  auto third = runtime.spawn(take(window, 2, journal));
  auto far = runtime.spawn(take(window, 9, journal));
  journal.add("head 1");
  window.advance(1);
  third.wait();
  journal.add("close");
  window.close();
  far.wait();
  runtime.spawn(take(window, 20, journal)).wait();  // a closed window holds nothing back

  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"range 0", "range 1", "head 1", "range 2", "close", "range 9", "range 20"}));
}

}  // namespace
}  // namespace quorvel::managers
