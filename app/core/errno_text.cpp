#include "core/errno_text.h"

#include <system_error>

namespace quorvel::core {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace quorvel::core
