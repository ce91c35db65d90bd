#include "engine_supervisor/protocol/response_frame.h"

#include "core/json_value.h"
#include "engine_supervisor/protocol/limits.h"
#include "engine_supervisor/protocol/response_json.h"

namespace quorvel::engine_supervisor {

core::Result<std::vector<std::uint8_t>, IoError> encode_response_frame(const Response& response) {
  const std::string json = write_response_json(response);
  if (json.size() > MAX_FRAME_SECTION_BYTES) return section_too_large(json.size());
  return assemble_frame(json, {});
}

std::optional<IoError> write_response_frame(int fd, const Response& response) {
  auto frame = encode_response_frame(response);
  if (!frame) return frame.error();
  return write_all(fd, frame.value());
}

std::variant<EndOfInput, ResponseFrame, IoError> read_response_frame(ByteReader& reader) {
  auto json_length = read_frame_start(reader);
  if (!json_length) return json_length.error();
  if (!json_length.value()) return EndOfInput{};
  auto json = read_frame_section(reader, *json_length.value());
  if (!json) return json.error();
  auto response = Response::deserialize(
      std::string_view(reinterpret_cast<const char*>(json.value().data()), json.value().size()));
  if (!response) return IoError{IoErrorKind::Other, response.error().what()};
  auto samples = read_pcm_section(reader);
  if (!samples) return samples.error();
  return ResponseFrame{std::move(response).value(), std::move(samples).value()};
}

}  // namespace quorvel::engine_supervisor
