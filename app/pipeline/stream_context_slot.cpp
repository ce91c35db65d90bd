#include "pipeline/stream_context_slot.h"

#include <utility>

namespace quorvel::pipeline {

void StreamContextSlot::store(std::shared_ptr<speech::SonioxDictationContext> context) {
  std::lock_guard lock(mutex_);
  context_ = std::move(context);
}

std::shared_ptr<speech::SonioxDictationContext> StreamContextSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(context_, nullptr);
}

}  // namespace quorvel::pipeline
