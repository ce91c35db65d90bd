#pragma once

#include <exception>
#include <string>

namespace quorvel::core {

// The exception's what(), or "unknown exception" for one that is not a std::exception.
std::string exception_text(std::exception_ptr error);

}  // namespace quorvel::core
