#pragma once

// How far the parallel streams of one file may run ahead of the first unfinished range: range k
// starts only while k < head + `ahead`. Ranges past the head are held in memory until the head
// is written, so this bounds that memory to `ahead` ranges whatever one slow stream does.
//
//   RangeWindow window(streams);
//   co_await window.wait_turn(k);   // a stream, before it requests range k
//   window.advance(head);           // the first unfinished range is now `head`
//   window.close();                 // the transfer ends: every waiter goes on at once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"

namespace quorvel::managers {

class RangeWindow {
 public:
  explicit RangeWindow(std::size_t ahead) : ahead_(ahead == 0 ? 1 : ahead) {}

  // Completes once range `k` may start, or once the window is closed. Runs on a strand.
  core::Task<void> wait_turn(std::size_t k);
  void advance(std::size_t head);
  void close();

 private:
  void wake_all(std::unique_lock<std::mutex> lock);

  const std::size_t ahead_;
  std::mutex mutex_;
  std::size_t head_ = 0;
  bool closed_ = false;
  std::vector<std::shared_ptr<core::Notifier>> waiting_;
};

}  // namespace quorvel::managers
