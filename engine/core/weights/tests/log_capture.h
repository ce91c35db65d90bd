#pragma once

#include <string>
#include <vector>

#include "zelcor.h"

// Collects the engine's log messages ("<level> <text>") for the lifetime of the object.
namespace zelcor::weights_test {

class LogCapture {
 public:
  LogCapture() {
    zelcor_log_set([](int level, const char* m, void* self) {
      static_cast<LogCapture*>(self)->lines.push_back(std::to_string(level) + " " + m);
    }, this);
  }
  ~LogCapture() { zelcor_log_set(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string all() const {
    std::string joined;
    for (const std::string& l : lines) joined += l + "\n";
    return joined;
  }

  std::vector<std::string> lines;
};

}  // namespace zelcor::weights_test
