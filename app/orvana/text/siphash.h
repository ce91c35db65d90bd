#pragma once

// SipHash-1-3 (one compression and three finalisation rounds) with a 128-bit key.

#include <cstdint>
#include <string_view>

namespace quorvel::orvana::text {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace quorvel::orvana::text
