#pragma once

#include <string>

namespace quorvel::engine_supervisor {

enum class IoErrorKind {
  UnexpectedEof,  // the input ended inside a frame
  WriteZero,      // a write accepted no bytes
  Os,             // a failed system call; the message is the system's text
  Other,          // a protocol failure carrying its own text
};

// An input/output failure of the frame layer; `message` is the text shown in logs.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  bool operator==(const IoError&) const = default;
};

// The failure of a system call, from its errno value.
IoError os_error(int error_number);

}  // namespace quorvel::engine_supervisor
