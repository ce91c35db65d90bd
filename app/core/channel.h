#pragma once

// Unbounded multi-producer channels and one-shot channels, usable from tasks (co_await recv())
// and from plain threads (recv_blocking(), recv_timeout()).
//
//   auto [tx, rx] = unbounded_channel<Request>();
//   tx.send(Request{...});                 // never blocks; false once the receiver is gone
//   std::optional<Request> r = co_await rx.recv();   // nullopt once every sender is gone
//
//   auto [done_tx, done_rx] = oneshot<int>();
//   std::move(done_tx).send(3);
//   int v = done_rx.recv_blocking();       // throws ChannelClosed if the sender was dropped

#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/clock.h"
#include "core/notifier.h"
#include "core/task_fwd.h"

namespace quorvel::core {

class ChannelClosed : public std::runtime_error {
 public:
  ChannelClosed() : std::runtime_error("channel closed") {}
};

enum class RecvStatus { Received, Timeout, Closed };

template <typename T>
struct TimedRecv {
  RecvStatus status;
  std::optional<T> value;
};

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<Notifier> wake = Notifier::create();

  void notify() {
    changed.notify_all();
    wake->notify();
  }

  // Value, or nullopt with `closed` telling whether no value can come any more.
  std::optional<T> pop(bool& closed) {
    if (!queue.empty()) {
      T v = std::move(queue.front());
      queue.pop_front();
      return v;
    }
    closed = senders == 0;
    return std::nullopt;
  }
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; false (value dropped) when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->notify();
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void add() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->notify();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; nullopt when the queue is empty and every sender is gone. One recv() at a time.
  Task<std::optional<T>> recv() { return receive(state_); }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    bool closed = false;
    return state_->pop(closed);
  }

  std::optional<T> recv_blocking() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    bool closed = false;
    return state_->pop(closed);
  }

  TimedRecv<T> recv_timeout(Clock& clock, Clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    clock.wait_for(lock, state_->changed, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    bool closed = false;
    if (auto v = state_->pop(closed)) return {RecvStatus::Received, std::move(v)};
    return {closed ? RecvStatus::Closed : RecvStatus::Timeout, std::nullopt};
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static Task<std::optional<T>> receive(std::shared_ptr<detail::ChannelState<T>> state) {
    while (true) {
      {
        std::lock_guard lock(state->mutex);
        bool closed = false;
        if (auto v = state->pop(closed)) co_return v;
        if (closed) co_return std::nullopt;
      }
      co_await state->wake->wait();
    }
  }

  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// Sends at most one value.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  // False when the receiver is gone.
  bool send(T value) && {
    bool sent = inner_->send(std::move(value));
    inner_.reset();
    return sent;
  }
  bool is_closed() const { return !inner_ || inner_->is_closed(); }

 private:
  std::optional<Sender<T>> inner_;
};

template <typename T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
  // The value; throws ChannelClosed when the sender was dropped without sending.
  Task<T> recv() { return value_of(inner_.recv()); }
  T recv_blocking() {
    auto v = inner_.recv_blocking();
    if (!v) throw ChannelClosed();
    return std::move(*v);
  }
  TimedRecv<T> recv_timeout(Clock& clock, Clock::duration timeout) { return inner_.recv_timeout(clock, timeout); }
  std::optional<T> try_recv() { return inner_.try_recv(); }

 private:
  static Task<T> value_of(Task<std::optional<T>> received) {
    auto v = co_await std::move(received);
    if (!v) throw ChannelClosed();
    co_return std::move(*v);
  }

  Receiver<T> inner_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = unbounded_channel<T>();
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace quorvel::core
