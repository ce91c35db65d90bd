#pragma once

#include <string>
#include <vector>

namespace quorvel::shell {

// The running process's argument list as raw bytes, program path first.
std::vector<std::string> process_arguments();

}  // namespace quorvel::shell
