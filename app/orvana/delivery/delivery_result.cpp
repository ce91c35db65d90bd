#include "orvana/delivery/delivery_result.h"

#include <array>

namespace quorvel::orvana {

std::string_view target_status_name(TargetStatus status) {
  static constexpr std::array<std::string_view, 6> names = {"Ready",     "Restored", "Gone",
                                                            "FocusLost", "Elevated", "Unknown"};
  return names.at(static_cast<std::size_t>(status));
}

}  // namespace quorvel::orvana
