#include "orvana/text/siphash.h"

#include <span>

#include "settings/install_id.h"

namespace quorvel::orvana::text {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return settings::siphash(1, 3, k0, k1, std::span<const std::uint8_t>(data, bytes.size()));
}

}  // namespace quorvel::orvana::text
