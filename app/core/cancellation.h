#pragma once

// Cancellation tokens: cancelling a token cancels every child made from it (not its parent).
//
//   CancellationToken session;
//   CancellationToken stream = session.child();
//   auto reg = stream.on_cancel([&] { socket.close(); });
//   co_await stream.cancelled();     // resumes once session or stream is cancelled

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/task_fwd.h"

namespace quorvel::core {

class CancellationToken {
 public:
  // Keeps a callback registered; destroying it unregisters the callback.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class CancellationToken;
    struct State;
    Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  CancellationToken child() const;
  // Runs `callback` once on cancellation, on the cancelling thread; at once if already cancelled.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;
  // Completes when the token is cancelled.
  Task<void> cancelled() const;

 private:
  using State = Registration::State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::core
