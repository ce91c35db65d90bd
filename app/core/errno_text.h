#pragma once

#include <string>

namespace quorvel::core {

// The system's message for an errno value ("No such file or directory").
std::string errno_text(int error);

}  // namespace quorvel::core
