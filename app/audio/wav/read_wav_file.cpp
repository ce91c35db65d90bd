#include "audio/wav/read_wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "audio/stdio_file.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBufferSize = 8 * 1024;
constexpr std::uint32_t kLongestFmtChunk = 1024;
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Bytes 2..15 of every KSDATAFORMAT_SUBTYPE GUID; bytes 0..1 hold the format tag.
constexpr std::array<unsigned char, 14> kSubtypeGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavHeader {
  WavSpec spec;
  std::uint16_t block_align = 0;
  std::uint32_t data_size = 0;
};

std::uint16_t u16_at(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t u32_at(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

WavError read_error(int error) { return WavError{std::generic_category().message(error)}; }

// Reads exactly `size` bytes; false at the end of the file, an error for a failed read.
WavResult<bool> read_exact(std::FILE* file, void* into, std::size_t size) {
  const std::size_t got = std::fread(into, 1, size, file);
  if (got == size) return true;
  if (std::ferror(file)) return read_error(errno);
  return false;
}

WavResult<StdioFile> open_file(const fs::path& path) {
  errno = 0;
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return read_error(errno);
  if (std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferSize) != 0) return read_error(errno);
  return file;
}

WavResult<WavSpec> parse_format(const std::vector<unsigned char>& fmt) {
  if (fmt.size() < 16) return WavError{fmt::format("fmt chunk of {} bytes is too short", fmt.size())};
  std::uint16_t tag = u16_at(fmt.data());
  WavSpec spec;
  spec.channels = u16_at(fmt.data() + 2);
  spec.sample_rate = u32_at(fmt.data() + 4);
  const std::uint16_t block_align = u16_at(fmt.data() + 12);
  spec.bits_per_sample = u16_at(fmt.data() + 14);
  if (tag == kFormatExtensible) {
    if (fmt.size() < 40) return WavError{"extensible fmt chunk is too short"};
    if (!std::equal(kSubtypeGuidTail.begin(), kSubtypeGuidTail.end(), fmt.begin() + 26)) {
      return WavError{"unsupported extensible sub-format"};
    }
    tag = u16_at(fmt.data() + 24);
  }
  if (tag == kFormatPcm) {
    spec.sample_format = WavSampleFormat::Int;
  } else if (tag == kFormatFloat) {
    spec.sample_format = WavSampleFormat::Float;
  } else {
    return WavError{fmt::format("unsupported format tag {:#06x}", tag)};
  }
  if (spec.channels == 0) return WavError{"channel count is 0"};
  if (spec.sample_rate == 0) return WavError{"sample rate is 0"};
  const bool valid_bits = spec.sample_format == WavSampleFormat::Float
                              ? spec.bits_per_sample == 32 || spec.bits_per_sample == 64
                              : spec.bits_per_sample >= 8 && spec.bits_per_sample <= 32;
  if (!valid_bits) {
    return WavError{fmt::format("invalid bits per sample {} for {} samples", spec.bits_per_sample,
                                wav_sample_format_name(spec.sample_format))};
  }
  const unsigned frame_bytes = spec.channels * ((spec.bits_per_sample + 7u) / 8u);
  if (block_align != frame_bytes) {
    return WavError{fmt::format("block align {} does not match {} channel(s) of {} bits", block_align,
                                spec.channels, spec.bits_per_sample)};
  }
  return spec;
}

// Walks the chunks up to `data`, leaving the file at its first sample.
WavResult<WavHeader> read_header(std::FILE* file) {
  unsigned char riff[12];
  auto read = read_exact(file, riff, sizeof riff);
  if (auto* error = std::get_if<WavError>(&read)) return std::move(*error);
  if (!std::get<bool>(read) || std::memcmp(riff, "RIFF", 4) != 0) return WavError{"no RIFF tag found"};
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return WavError{"no WAVE tag found"};

  std::optional<WavSpec> spec;
  for (;;) {
    unsigned char chunk[8];
    read = read_exact(file, chunk, sizeof chunk);
    if (auto* error = std::get_if<WavError>(&read)) return std::move(*error);
    if (!std::get<bool>(read)) return WavError{spec ? "no data chunk found" : "no fmt chunk found"};
    const std::uint32_t size = u32_at(chunk + 4);

    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (spec) return WavError{"more than one fmt chunk"};
      if (size > kLongestFmtChunk) return WavError{fmt::format("fmt chunk of {} bytes is too long", size)};
      std::vector<unsigned char> body(size);
      read = read_exact(file, body.data(), body.size());
      if (auto* error = std::get_if<WavError>(&read)) return std::move(*error);
      if (!std::get<bool>(read)) return WavError{"fmt chunk is truncated"};
      auto parsed = parse_format(body);
      if (auto* error = std::get_if<WavError>(&parsed)) return std::move(*error);
      spec = std::get<WavSpec>(parsed);
      if ((size & 1u) != 0 && std::fgetc(file) == EOF && std::ferror(file)) return read_error(errno);
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!spec) return WavError{"data chunk before fmt chunk"};
      const auto block_align =
          static_cast<std::uint16_t>(spec->channels * ((spec->bits_per_sample + 7u) / 8u));
      return WavHeader{*spec, block_align, size};
    }
    // Any other chunk (LIST, fact, cue ...) is skipped with its pad byte.
    const long skip = static_cast<long>(size) + static_cast<long>(size & 1u);
    if (std::fseek(file, skip, SEEK_CUR) != 0) return read_error(errno);
  }
}

// What the file holds after the current position; a declared size is not trusted for allocation.
std::size_t bytes_left(std::FILE* file) {
  struct stat status {};
  const long position = std::ftell(file);
  if (position < 0 || ::fstat(::fileno(file), &status) != 0 || status.st_size < position) return 0;
  return static_cast<std::size_t>(status.st_size - position);
}

// A 16-bit value as a float; the lowest value would fall just below -1.
float from_i16(std::int16_t value) { return std::max(static_cast<float>(value) / 32767.0f, -1.0f); }

// An unsigned 8-bit value centred on 128, on the same full scale as 16-bit samples.
float from_u8(std::uint8_t value) { return static_cast<float>(static_cast<int>(value) - 128) / 128.0f; }

WavResult<std::vector<float>> read_samples(std::FILE* file, const WavHeader& header) {
  const WavSpec& spec = header.spec;
  if (spec.sample_format != WavSampleFormat::Int ||
      (spec.bits_per_sample != 8 && spec.bits_per_sample != 16)) {
    return WavError{
        fmt::format("unsupported sample format {}-bit {}: only 8- and 16-bit integer samples are read",
                    spec.bits_per_sample, wav_sample_format_name(spec.sample_format))};
  }
  if (header.data_size % header.block_align != 0) {
    return WavError{fmt::format("data chunk of {} bytes is not a whole number of {}-byte frames",
                                header.data_size, header.block_align)};
  }
  const std::size_t sample_bytes = spec.bits_per_sample / 8u;
  std::vector<float> samples;
  samples.reserve(std::min<std::size_t>(header.data_size, bytes_left(file)) / sample_bytes);
  std::array<unsigned char, kReadBufferSize> buffer;
  std::size_t remaining = header.data_size;
  while (remaining > 0) {
    const std::size_t want = std::min(remaining, buffer.size());
    const std::size_t got = std::fread(buffer.data(), 1, want, file);
    if (got < want && std::ferror(file)) return read_error(errno);
    if (sample_bytes == 2) {
      for (std::size_t i = 0; i + 1 < got; i += 2)
        samples.push_back(from_i16(static_cast<std::int16_t>(u16_at(&buffer[i]))));
    } else {
      for (std::size_t i = 0; i < got; ++i) samples.push_back(from_u8(buffer[i]));
    }
    if (got < want) {
      return WavError{fmt::format("data chunk is truncated: {} of {} bytes present",
                                  header.data_size - remaining + got, header.data_size)};
    }
    remaining -= got;
  }
  return samples;
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool lies_inside(const fs::path& folder, const fs::path& path) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

}  // namespace

std::string_view wav_sample_format_name(WavSampleFormat format) {
  return format == WavSampleFormat::Float ? "Float" : "Int";
}

WavResult<WavSpec> read_wav_spec(const fs::path& path) {
  auto file = open_file(path);
  if (auto* error = std::get_if<WavError>(&file)) return std::move(*error);
  auto header = read_header(std::get<StdioFile>(file).get());
  if (auto* error = std::get_if<WavError>(&header)) return std::move(*error);
  return std::get<WavHeader>(header).spec;
}

WavResult<std::vector<float>> read_wav_file(const fs::path& path) {
  auto file = open_file(path);
  if (auto* error = std::get_if<WavError>(&file)) return std::move(*error);
  std::FILE* stream = std::get<StdioFile>(file).get();
  auto header = read_header(stream);
  if (auto* error = std::get_if<WavError>(&header)) return std::move(*error);
  return read_samples(stream, std::get<WavHeader>(header));
}

WavResult<std::vector<float>> read_wav_file_in_folder(const fs::path& folder, std::string_view file_name) {
  if (!is_single_name(file_name)) return WavError{fmt::format("'{}' is not a single file name", file_name)};
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return WavError{error.message()};
  const fs::path resolved = fs::canonical(root / fs::path(file_name), error);
  if (error) return WavError{error.message()};
  if (!lies_inside(root, resolved)) {
    return WavError{fmt::format("'{}' resolves outside {}", file_name, root.string())};
  }
  return read_wav_file(resolved);
}

}  // namespace quorvel::audio
