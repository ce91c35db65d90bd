#pragma once

#include <exception>

#include "core/api/log.h"

// Keeps exceptions from crossing the C boundary: each exported function that can fail runs
// its body through one of these, naming itself for the log line.
namespace zelcor {

// Runs a body that returns a status; an exception becomes 7 (out of memory) or 8.
template <typename Body>
int contain_status(const char* function, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return log_boundary_exception(function, std::current_exception());
  }
}

// Runs a body that returns a count, a handle or a mask; an exception is logged and gives `fallback`.
template <typename T, typename Body>
T contain_value(const char* function, T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_boundary_exception(function, std::current_exception());
    return fallback;
  }
}

}  // namespace zelcor
