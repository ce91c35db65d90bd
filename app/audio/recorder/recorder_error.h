#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::audio {

enum class RecorderErrorKind { NotFound, PermissionDenied, Other };

// The failure of a recorder operation: a kind and a text (what()).
class RecorderError : public std::runtime_error {
 public:
  RecorderError(RecorderErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  RecorderErrorKind kind() const noexcept { return kind_; }

 private:
  RecorderErrorKind kind_;
};

// PermissionDenied when the text names a permission problem, else Other.
RecorderErrorKind classify_stream_failure(std::string_view text);

}  // namespace quorvel::audio
