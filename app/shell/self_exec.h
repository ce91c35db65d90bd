#pragma once

// Replaces the running process with a new run of its own executable.

#include <string>
#include <vector>

namespace quorvel::shell {

// Runs /proc/self/exe again with `arguments` (program path first) and the same environment, in
// place of this process; every descriptor above standard error is closed on the way. Returns
// only when that fails, with the reason.
std::string exec_self(const std::vector<std::string>& arguments);

}  // namespace quorvel::shell
