#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine_supervisor/protocol/io_error.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// A source of bytes that frames are read from.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at least one and at most `out.size()` bytes; 0 means the input has ended.
  // An interrupted read is retried, never reported.
  virtual core::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

// Buffered reader over a file descriptor it does not own (the worker's standard input).
class FdReader final : public ByteReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  explicit FdReader(int fd) : fd_(fd), buffer_(kBufferBytes) {}
  core::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reader over bytes in memory, handing out at most `max_read` bytes per call.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes, std::size_t max_read = SIZE_MAX)
      : bytes_(bytes), max_read_(max_read == 0 ? 1 : max_read) {}
  core::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t max_read_;
  std::size_t position_ = 0;
};

}  // namespace quorvel::engine_supervisor
