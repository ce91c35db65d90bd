#include "list_options.h"

#include <cstdlib>
#include <sstream>

namespace zelcor::bench {

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<int> split_ints(const std::string& list) {
  std::vector<int> out;
  for (const std::string& s : split(list)) out.push_back(std::atoi(s.c_str()));
  return out;
}

}  // namespace zelcor::bench
