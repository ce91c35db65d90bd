#include "managers/transcription/live/stream_tap.h"

namespace quorvel::managers::transcription {

void StreamTap::push_samples(std::span<const float> samples) {
  if (!active_.load()) return;
  std::lock_guard lock(sender_mutex_);
  // A worker that has gone drops the block.
  if (sender_) sender_->send(LiveStreamMessage{LiveStreamMessage::Audio{{samples.begin(), samples.end()}}});
}

core::Receiver<LiveStreamMessage> StreamTap::open() {
  auto [sender, receiver] = core::unbounded_channel<LiveStreamMessage>();
  std::optional<core::Sender<LiveStreamMessage>> replaced;
  {
    std::lock_guard lock(sender_mutex_);
    replaced = std::exchange(sender_, std::move(sender));
  }
  active_.store(true);
  return std::move(receiver);
}

void StreamTap::close() {
  active_.store(false);
  std::optional<core::Sender<LiveStreamMessage>> dropped;
  std::lock_guard lock(sender_mutex_);
  dropped = std::exchange(sender_, std::nullopt);
}

std::optional<core::Sender<LiveStreamMessage>> StreamTap::take_sender() {
  active_.store(false);
  std::lock_guard lock(sender_mutex_);
  return std::exchange(sender_, std::nullopt);
}

}  // namespace quorvel::managers::transcription
