#pragma once
// Lock-free single-producer, single-consumer ring of mono f32 samples. Indices count modulo
// 2 x capacity so that full (tail - head == capacity) and empty (tail == head) differ.
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::audio {

class AudioRing {
 public:
  explicit AudioRing(std::size_t capacity);
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  friend class AudioRingProducer;
  friend class AudioRingConsumer;
  std::size_t slot(std::size_t index) const noexcept { return index % capacity_; }
  std::size_t distance(std::size_t from, std::size_t to) const noexcept {
    return (to + 2 * capacity_ - from) % (2 * capacity_);
  }
  std::size_t advanced(std::size_t index, std::size_t by) const noexcept { return (index + by) % (2 * capacity_); }

  std::size_t capacity_;
  std::vector<float> slots_;
  alignas(128) std::atomic<std::size_t> head_{0};
  alignas(128) std::atomic<std::size_t> tail_{0};
};

// Owned by the capture callback.
class AudioRingProducer {
 public:
  explicit AudioRingProducer(std::shared_ptr<AudioRing> ring) : ring_(std::move(ring)) {}
  std::size_t capacity() const noexcept { return ring_->capacity(); }
  // Reads the consumer's head (acquire) and returns the free slots.
  std::size_t free_slots() noexcept;
  // Writes the sample `offset` places past the tail; offset < free_slots().
  void write(std::size_t offset, float sample) noexcept {
    ring_->slots_[ring_->slot(ring_->advanced(tail_, offset))] = sample;
  }
  // Publishes `count` written samples (release).
  void commit(std::size_t count) noexcept;

 private:
  std::shared_ptr<AudioRing> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Owned by the microphone worker.
class AudioRingConsumer {
 public:
  explicit AudioRingConsumer(std::shared_ptr<AudioRing> ring) : ring_(std::move(ring)) {}
  std::size_t capacity() const noexcept { return ring_->capacity(); }
  // Reads the producer's tail (acquire) and returns the readable samples.
  std::size_t readable() noexcept;
  // Up to `count` readable samples from the head: the part before the storage's end, then the rest.
  std::pair<std::span<const float>, std::span<const float>> peek(std::size_t count) noexcept;
  // Releases `count` read samples (release).
  void advance(std::size_t count) noexcept;

 private:
  std::shared_ptr<AudioRing> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

struct AudioRingEnds {
  AudioRingProducer producer;
  AudioRingConsumer consumer;
};

AudioRingEnds make_audio_ring(std::size_t capacity);

}  // namespace quorvel::audio
