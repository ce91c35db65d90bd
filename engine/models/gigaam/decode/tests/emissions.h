#pragma once
// A decoder's output as (id, frame) pairs, which compare and print as one list.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelcor::gigaam::test {

using Emission = std::pair<int32_t, int32_t>;  // (id, frame)

inline std::vector<Emission> emissions(const std::vector<int32_t>& ids, const std::vector<int32_t>& frames) {
  std::vector<Emission> out;
  for (size_t k = 0; k < ids.size(); ++k) out.emplace_back(ids[k], frames[k]);
  return out;
}

}  // namespace zelcor::gigaam::test
