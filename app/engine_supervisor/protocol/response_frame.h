#pragma once

// Reply frames: the worker writes them to its protocol channel, the application reads them.
// A reply frame's PCM section is empty.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine_supervisor/protocol/byte_reader.h"
#include "engine_supervisor/protocol/frame_io.h"
#include "engine_supervisor/protocol/response.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// The whole frame of one reply; a JSON text above MAX_FRAME_SECTION_BYTES fails with
// "frame section too large: {}".
core::Result<std::vector<std::uint8_t>, IoError> encode_response_frame(const Response& response);

// Encodes the reply completely, then writes it with one write-all, so a failure never leaves
// part of a frame on the descriptor.
std::optional<IoError> write_response_frame(int fd, const Response& response);

struct ResponseFrame {
  Response response;
  std::vector<float> samples;  // the frame's PCM section
};

// One reply frame; a JSON section that is not a valid reply is an error carrying the decoder's
// message with line and column. After an error the reader must not be used again.
std::variant<EndOfInput, ResponseFrame, IoError> read_response_frame(ByteReader& reader);

}  // namespace quorvel::engine_supervisor
