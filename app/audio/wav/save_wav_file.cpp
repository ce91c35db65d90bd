#include "audio/wav/save_wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "core/debug_text.h"
#include "core/log.h"

namespace quorvel::audio {
namespace {

constexpr core::log::Logger utils_log{"quorvel_lib::audio_toolkit::audio::utils"};

constexpr std::size_t kWriteBufferSize = 8192;
constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint32_t kHeaderSize = 44;

WavWriteError write_error(int error) { return WavWriteError{std::generic_category().message(error)}; }

void put_u16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kHeaderSize> header() {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::copy_n("RIFF", 4, h.begin());
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 1);
  put_u32(&h[24], kSampleRate);
  put_u32(&h[28], kSampleRate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::copy_n("data", 4, h.begin() + 36);
  return h;  // both sizes 0 until the end
}

std::int16_t to_i16(float sample) {
  const float scaled = sample * 32767.0f;
  std::int32_t truncated = 0;
  if (std::isnan(scaled)) {
    truncated = 0;
  } else if (scaled >= 2147483647.0f) {
    truncated = std::numeric_limits<std::int32_t>::max();
  } else if (scaled <= -2147483648.0f) {
    truncated = std::numeric_limits<std::int32_t>::min();
  } else {
    truncated = static_cast<std::int32_t>(scaled);
  }
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(truncated, -32768, 32767));
}

class WavFile {
 public:
  explicit WavFile(int fd) : fd_(fd) {}
  ~WavFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  std::optional<WavWriteError> append(const std::uint8_t* bytes, std::size_t count) {
    if (used_ + count > buffer_.size()) {
      if (auto error = flush()) return error;
    }
    std::copy_n(bytes, count, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += count;
    return std::nullopt;
  }

  std::optional<WavWriteError> flush() {
    if (auto error = write_all(buffer_.data(), used_)) return error;
    written_ += used_;
    used_ = 0;
    return std::nullopt;
  }

  // Past the buffer, which may still hold bytes that failed to go out.
  std::optional<WavWriteError> write_u32_at(off_t offset, std::uint32_t value) {
    if (::lseek(fd_, offset, SEEK_SET) < 0) return write_error(errno);
    std::uint8_t bytes[4];
    put_u32(bytes, value);
    return write_all(bytes, sizeof bytes);
  }

  // Both size fields for `data_bytes` of samples.
  std::optional<WavWriteError> patch_sizes(std::uint32_t data_bytes) {
    if (auto error = write_u32_at(4, 36 + data_bytes)) return error;
    return write_u32_at(40, data_bytes);
  }

  std::optional<WavWriteError> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return write_error(errno);
    return std::nullopt;
  }

  // Bytes that reached the file.
  std::size_t written() const { return written_; }

 private:
  std::optional<WavWriteError> write_all(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return write_error(errno);
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  int fd_;
  std::array<std::uint8_t, kWriteBufferSize> buffer_{};
  std::size_t used_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

std::optional<WavWriteError> save_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return write_error(errno);
  WavFile file(fd);
  const auto h = header();
  if (auto error = file.append(h.data(), h.size())) return error;
  std::uint32_t data_bytes = 0;
  for (float sample : samples) {
    std::uint8_t bytes[2];
    put_u16(bytes, static_cast<std::uint16_t>(to_i16(sample)));
    if (auto error = file.append(bytes, sizeof bytes)) {
      const std::size_t stored = file.written() > kHeaderSize ? file.written() - kHeaderSize : 0;
      file.patch_sizes(static_cast<std::uint32_t>(stored));  // best effort: the write error is what counts
      return error;
    }
    data_bytes += 2;
  }
  if (auto error = file.flush()) return error;
  if (auto error = file.patch_sizes(data_bytes)) return error;
  if (auto error = file.close()) return error;
  utils_log.debug("Saved WAV file: {}", core::debug_string(path.string()));
  return std::nullopt;
}

}  // namespace quorvel::audio
