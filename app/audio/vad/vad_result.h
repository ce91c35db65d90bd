#pragma once

#include <string>

#include "core/result.h"

namespace quorvel::audio {

// The error of a detector operation: its message text.
struct VadError {
  std::string message;
};

// A value or a VadError.
template <typename T>
using VadResult = core::Result<T, VadError>;

}  // namespace quorvel::audio
