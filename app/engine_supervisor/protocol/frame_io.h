#pragma once

// The frame layout shared by requests and replies: a little-endian u32 JSON length, the
// JSON text, a little-endian u32 PCM length in bytes, and that many bytes of f32 samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine_supervisor/protocol/byte_reader.h"
#include "engine_supervisor/protocol/io_error.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// The input ended cleanly at a frame boundary.
struct EndOfInput {
  bool operator==(const EndOfInput&) const = default;
};

// "frame section too large: {length}".
IoError section_too_large(std::uint64_t length);

// Fills `out` completely; an early end of input fails with "failed to fill whole buffer".
std::optional<IoError> read_exact(ByteReader& reader, std::span<std::uint8_t> out);

// The JSON length word that opens a frame. Empty when the input ends before its first byte;
// an end after one to three bytes is an unexpected-end-of-file error.
core::Result<std::optional<std::uint32_t>, IoError> read_frame_start(ByteReader& reader);

// A length word inside a frame (the PCM length).
core::Result<std::uint32_t, IoError> read_length_word(ByteReader& reader);

// Exactly `length` bytes. A length above MAX_FRAME_SECTION_BYTES is refused before anything
// is allocated, and the buffer grows with the bytes that actually arrive, so a peer's length
// word alone never reserves a large block.
core::Result<std::vector<std::uint8_t>, IoError> read_frame_section(ByteReader& reader, std::uint32_t length);

// The PCM length word and section, as samples; a length that is not a multiple of 4 fails
// with "PCM section is not a whole number of f32s".
core::Result<std::vector<float>, IoError> read_pcm_section(ByteReader& reader);

// One frame of exactly 8 + json.size() + 4 * samples.size() bytes. The caller has checked
// both sections against MAX_FRAME_SECTION_BYTES.
std::vector<std::uint8_t> assemble_frame(std::string_view json, std::span<const float> samples);

// Writes every byte, retrying interrupted writes; a write that accepts nothing fails with
// "failed to write whole buffer".
std::optional<IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace quorvel::engine_supervisor
