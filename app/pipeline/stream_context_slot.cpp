#include "pipeline/stream_context_slot.h"

#include <utility>

#include "orvana/text/speculative_cleanup.h"

namespace quorvel::pipeline {
namespace {

void abort_speculation(const std::shared_ptr<speech::SonioxDictationContext>& context) {
  if (context && context->speculative) orvana::text::take_speculative_cleanup(*context->speculative);
}

}  // namespace

void StreamContextSlot::store(std::shared_ptr<speech::SonioxDictationContext> context) {
  std::shared_ptr<speech::SonioxDictationContext> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(context_, std::move(context));
  }
  abort_speculation(replaced);
}

std::shared_ptr<speech::SonioxDictationContext> StreamContextSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(context_, nullptr);
}

void StreamContextSlot::discard() { abort_speculation(take()); }

}  // namespace quorvel::pipeline
