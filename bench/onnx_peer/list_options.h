#pragma once

#include <string>
#include <vector>

namespace zelcor::bench {

// The items of a comma-separated option value, empty items dropped ("1,4" -> "1", "4").
std::vector<std::string> split(const std::string& list);
std::vector<int> split_ints(const std::string& list);

}  // namespace zelcor::bench
