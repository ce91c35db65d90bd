#pragma once

// Replaces the running process with a new run of its own executable.

#include <string>
#include <vector>

namespace quorvel::shell {

// Runs the program again with `arguments` (program path first) and the same environment, in
// place of this process; every descriptor above standard error is closed on the way. The program
// is /proc/self/exe, or the file now at its path when the running one was replaced there (an
// installed update). Returns only when that fails, with the reason.
std::string exec_self(const std::vector<std::string>& arguments);

}  // namespace quorvel::shell
