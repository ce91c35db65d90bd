#include "audio/device/audio_ring.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel::audio {

AudioRing::AudioRing(std::size_t capacity) : capacity_(capacity), slots_(capacity, 0.0f) {
  if (capacity == 0) throw std::invalid_argument("audio ring capacity must not be zero");
}

std::size_t AudioRingProducer::free_slots() noexcept {
  head_ = ring_->head_.load(std::memory_order_acquire);
  return ring_->capacity() - ring_->distance(head_, tail_);
}

void AudioRingProducer::commit(std::size_t count) noexcept {
  tail_ = ring_->advanced(tail_, count);
  ring_->tail_.store(tail_, std::memory_order_release);
}

std::size_t AudioRingConsumer::readable() noexcept {
  tail_ = ring_->tail_.load(std::memory_order_acquire);
  return ring_->distance(head_, tail_);
}

std::pair<std::span<const float>, std::span<const float>> AudioRingConsumer::peek(std::size_t count) noexcept {
  count = std::min(count, readable());
  const std::size_t start = ring_->slot(head_);
  const std::size_t first = std::min(count, ring_->capacity() - start);
  const std::span<const float> all(ring_->slots_);
  return {all.subspan(start, first), all.subspan(0, count - first)};
}

void AudioRingConsumer::advance(std::size_t count) noexcept {
  head_ = ring_->advanced(head_, count);
  ring_->head_.store(head_, std::memory_order_release);
}

AudioRingEnds make_audio_ring(std::size_t capacity) {
  auto ring = std::make_shared<AudioRing>(capacity);
  return AudioRingEnds{AudioRingProducer(ring), AudioRingConsumer(ring)};
}

}  // namespace quorvel::audio
