#pragma once

// The names of in-process event listeners, for code that registers one; whoever reads an event
// includes core/events.h.

#include <cstdint>
#include <functional>

namespace quorvel::core {

struct Event;

using ListenerId = std::uint64_t;
using Listener = std::function<void(const Event&)>;

}  // namespace quorvel::core
