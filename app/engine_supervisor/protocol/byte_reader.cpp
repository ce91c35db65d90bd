#include "engine_supervisor/protocol/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::engine_supervisor {

namespace {

core::Result<std::size_t, IoError> read_fd(int fd, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

}  // namespace

core::Result<std::size_t, IoError> FdReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  if (begin_ == end_) {
    // Large requests bypass the buffer, as a buffered reader does.
    if (out.size() >= buffer_.size()) return read_fd(fd_, out);
    auto filled = read_fd(fd_, buffer_);
    if (!filled) return filled.error();
    begin_ = 0;
    end_ = filled.value();
    if (end_ == 0) return std::size_t{0};
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

core::Result<std::size_t, IoError> MemoryReader::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min({out.size(), remaining(), max_read_});
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace quorvel::engine_supervisor
