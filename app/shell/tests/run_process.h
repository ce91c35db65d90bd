#pragma once

#include <filesystem>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quorvel::shell {

struct ProcessResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Starts `program` with exactly `arguments` (the first being argv[0]) and exactly `environment`,
// standard input closed and standard output and error on `out_fd` and `err_fd`; throws when it cannot.
pid_t spawn_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, int out_fd, int err_fd);

// Runs `program` with exactly `arguments` (the first being argv[0]) and exactly `environment`,
// standard input closed, and collects both output streams.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment);

}  // namespace quorvel::shell
