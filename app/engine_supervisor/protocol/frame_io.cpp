#include "engine_supervisor/protocol/frame_io.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine_supervisor/protocol/limits.h"

namespace quorvel::engine_supervisor {

static_assert(std::endian::native == std::endian::little, "frames carry little-endian words and samples");

namespace {

// A section's storage starts at this size and grows eightfold with the bytes that have arrived,
// never beyond the length: a peer's length word alone reserves little, and a long section is
// reallocated, copied and faulted in only a few times on its way to its final storage.
constexpr std::size_t kFirstSectionPiece = std::size_t{1} << 16;
constexpr std::size_t kSectionGrowth = 8;

IoError fill_failure() { return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"}; }

std::uint32_t little_endian_word(const std::uint8_t* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void put_word(std::uint8_t* out, std::uint32_t word) { std::memcpy(out, &word, sizeof word); }

// Reads `byte_length` bytes straight into the object representation of `items`, which grows
// as the bytes arrive.
template <class T>
std::optional<IoError> read_growing(ByteReader& reader, std::vector<T>& items, std::size_t byte_length) {
  std::size_t done = 0;
  while (done < byte_length) {
    const std::size_t target = std::min(byte_length, std::max(kFirstSectionPiece, done * kSectionGrowth));
    const std::size_t items_needed = (target + sizeof(T) - 1) / sizeof(T);
    items.reserve(items_needed);  // exact, so the final capacity never exceeds the section
    items.resize(items_needed);
    auto* bytes = reinterpret_cast<std::uint8_t*>(items.data());
    if (auto error = read_exact(reader, {bytes + done, target - done})) return error;
    done = target;
  }
  return std::nullopt;
}

}  // namespace

IoError section_too_large(std::uint64_t length) {
  return IoError{IoErrorKind::Other, "frame section too large: " + std::to_string(length)};
}

std::optional<IoError> read_exact(ByteReader& reader, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto n = reader.read(out);
    if (!n) return n.error();
    if (n.value() == 0) return fill_failure();
    out = out.subspan(n.value());
  }
  return std::nullopt;
}

core::Result<std::optional<std::uint32_t>, IoError> read_frame_start(ByteReader& reader) {
  std::uint8_t word[4];
  std::size_t have = 0;
  while (have < sizeof word) {
    auto n = reader.read({word + have, sizeof word - have});
    if (!n) return n.error();
    if (n.value() == 0) {
      if (have == 0) return std::optional<std::uint32_t>{};
      return IoError{IoErrorKind::UnexpectedEof, "unexpected end of file inside a frame length"};
    }
    have += n.value();
  }
  return std::optional<std::uint32_t>{little_endian_word(word)};
}

core::Result<std::uint32_t, IoError> read_length_word(ByteReader& reader) {
  std::uint8_t word[4];
  if (auto error = read_exact(reader, word)) return *error;
  return little_endian_word(word);
}

core::Result<std::vector<std::uint8_t>, IoError> read_frame_section(ByteReader& reader, std::uint32_t length) {
  if (length > MAX_FRAME_SECTION_BYTES) return section_too_large(length);
  std::vector<std::uint8_t> bytes;
  if (auto error = read_growing(reader, bytes, length)) return *error;
  return bytes;
}

core::Result<std::vector<float>, IoError> read_pcm_section(ByteReader& reader) {
  auto length = read_length_word(reader);
  if (!length) return length.error();
  if (length.value() > MAX_FRAME_SECTION_BYTES) return section_too_large(length.value());
  std::vector<float> samples;
  if (auto error = read_growing(reader, samples, length.value())) return *error;
  if (length.value() % sizeof(float) != 0) {
    return IoError{IoErrorKind::Other, "PCM section is not a whole number of f32s"};
  }
  return samples;
}

std::vector<std::uint8_t> assemble_frame(std::string_view json, std::span<const float> samples) {
  const std::size_t pcm_bytes = samples.size_bytes();
  std::vector<std::uint8_t> frame(8 + json.size() + pcm_bytes);
  put_word(frame.data(), static_cast<std::uint32_t>(json.size()));
  std::memcpy(frame.data() + 4, json.data(), json.size());
  put_word(frame.data() + 4 + json.size(), static_cast<std::uint32_t>(pcm_bytes));
  if (pcm_bytes > 0) std::memcpy(frame.data() + 8 + json.size(), samples.data(), pcm_bytes);
  return frame;
}

std::optional<IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return IoError{IoErrorKind::WriteZero, "failed to write whole buffer"};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace quorvel::engine_supervisor
