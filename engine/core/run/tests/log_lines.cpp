#include "log_lines.h"

#include <algorithm>

#include "zelcor.h"

namespace zelcor::runtest {
namespace {

void collect(int level, const char* message, void* user_data) {
  static_cast<std::vector<std::pair<int, std::string>>*>(user_data)->emplace_back(level, message);
}

}  // namespace

LogLines::LogLines() { zelcor_log_set(&collect, &lines_); }

LogLines::~LogLines() { zelcor_log_set(nullptr, nullptr); }

int LogLines::count(int level, const std::string& text) const {
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), std::make_pair(level, text)));
}

int LogLines::count_starting(int level, const std::string& start) const {
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
    return line.first == level && line.second.rfind(start, 0) == 0;
  }));
}

}  // namespace zelcor::runtest
