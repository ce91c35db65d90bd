#pragma once

// Runs a test's own python3-onnx graph writer (Debian's /usr/bin/python3). When it cannot run,
// the test fails under CI=true and is skipped with the reason elsewhere.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ci_prerequisite.h"

namespace quorvel::onnx::testing {

inline std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// True when the writer ran and exited with status 0.
inline bool write_graphs(const std::filesystem::path& script, const std::filesystem::path& folder,
                         const std::vector<std::string>& arguments = {}) {
  std::string command = "/usr/bin/python3 " + shell_quoted(script.string()) + " " + shell_quoted(folder.string());
  for (const auto& argument : arguments) command += " " + shell_quoted(argument);
  return std::system(command.c_str()) == 0;
}

}  // namespace quorvel::onnx::testing

// In a test body or SetUp: stops the test when the graph writer failed.
#define QUORVEL_REQUIRE_GRAPHS(written)                                                                   \
  do {                                                                                                    \
    if (!(written)) QUORVEL_MISSING_PREREQUISITE("the ONNX graph writer failed (needs /usr/bin/python3 with python3-onnx)"); \
  } while (false)
