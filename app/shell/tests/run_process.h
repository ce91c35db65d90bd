#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel::shell {

struct ProcessResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `program` with exactly `arguments` (the first being argv[0]) and exactly `environment`,
// standard input closed, and collects both output streams.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment);

}  // namespace quorvel::shell
