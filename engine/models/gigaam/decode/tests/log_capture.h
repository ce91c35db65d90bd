#pragma once

#include <string>
#include <vector>

#include "zelcor.h"

// Collects the engine's log messages ("<level> <text>") while it lives.
namespace zelcor::gigaam::test {

class LogCapture {
 public:
  LogCapture() {
    zelcor_log_set(
        [](int level, const char* message, void* self) {
          static_cast<LogCapture*>(self)->lines.push_back(std::to_string(level) + " " + message);
        },
        this);
  }
  ~LogCapture() { zelcor_log_set(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace zelcor::gigaam::test
