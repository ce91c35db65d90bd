#pragma once

#include <string>
#include <utility>
#include <vector>

// Collects the library's log lines while it lives; silences logging afterwards.
namespace zelcor::runtest {

class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  const std::vector<std::pair<int, std::string>>& lines() const { return lines_; }
  int count(int level, const std::string& text) const;
  // Lines of `level` that begin with `start`.
  int count_starting(int level, const std::string& start) const;

 private:
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace zelcor::runtest
