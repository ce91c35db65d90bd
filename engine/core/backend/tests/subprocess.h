#pragma once

#include <string>
#include <utility>
#include <vector>

// Runs this test binary again in a fresh process, for state that is fixed once per process.
namespace zelcor::backend_test {

struct ChildResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Environment changes for the child: a value sets the variable, no value removes it.
struct EnvChange {
  std::string name;
  const char* value;
};

ChildResult run_self(const std::vector<std::string>& args, const std::vector<EnvChange>& env);

}  // namespace zelcor::backend_test
