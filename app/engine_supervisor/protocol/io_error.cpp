#include "engine_supervisor/protocol/io_error.h"

#include <cstring>

namespace quorvel::engine_supervisor {

IoError os_error(int error_number) {
  return IoError{IoErrorKind::Os,
                 std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")"};
}

}  // namespace quorvel::engine_supervisor
