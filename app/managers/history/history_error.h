#pragma once

// The error of every history operation; its text is the underlying SQLite or file-system message.

#include <stdexcept>

namespace quorvel::managers::history {

class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel::managers::history
