#pragma once
// How long a test waits for an event that must come; reached only when the code under test is broken.
#include <chrono>

namespace quorvel::test_support {

inline constexpr std::chrono::seconds kMustArrive{10};

}  // namespace quorvel::test_support
