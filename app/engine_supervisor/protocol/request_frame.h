#pragma once

// Request frames: the supervisor encodes them, the worker reads them from its standard input.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine_supervisor/protocol/byte_reader.h"
#include "engine_supervisor/protocol/frame_io.h"
#include "engine_supervisor/protocol/request.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// The whole frame for a request and its samples (none for requests without audio). Fails
// with "failed to encode request: {cause}"; nothing is produced then.
core::Result<std::vector<std::uint8_t>, std::string> encode_request_frame(const Request& request,
                                                                    std::span<const float> samples = {});

// Exactly `length` bytes of one section, refusing lengths above MAX_FRAME_SECTION_BYTES.
inline core::Result<std::vector<std::uint8_t>, IoError> read_request_section(ByteReader& reader, std::uint32_t length) {
  return read_frame_section(reader, length);
}

struct RequestFrame {
  Request request;
  std::vector<float> samples;  // the frame's PCM section, possibly empty
};

// One request frame. After an error the position in the stream is unknown; the reader must
// not be used again.
std::variant<EndOfInput, RequestFrame, IoError> read_request_frame(ByteReader& reader);

}  // namespace quorvel::engine_supervisor
