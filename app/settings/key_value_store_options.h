#pragma once

// How a key-value store saves: the delay after the last change and the clock that times it.

#include <chrono>
#include <memory>

#include "core/clock.h"

namespace quorvel::settings {

struct KeyValueStoreOptions {
  std::chrono::nanoseconds autosave_delay = std::chrono::milliseconds(100);
  std::shared_ptr<core::Clock> clock = core::Clock::system();
};

}  // namespace quorvel::settings
