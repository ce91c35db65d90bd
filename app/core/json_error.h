#pragma once

// A failure to read or decode JSON text, with where in the text it happened.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvel::core::json {

// 1-based line and column; the column counts bytes within the line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// A reading or decoding failure at a position in the source text.
class Error : public std::runtime_error {
 public:
  Error(std::string message, Position position);
  // The message without the position suffix.
  const std::string& message() const noexcept { return message_; }
  Position position() const noexcept { return position_; }

 private:
  std::string message_;
  Position position_;
};

}  // namespace quorvel::core::json
