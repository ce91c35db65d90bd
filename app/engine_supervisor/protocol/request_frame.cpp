#include "engine_supervisor/protocol/request_frame.h"

#include "core/json_value.h"
#include "engine_supervisor/protocol/limits.h"
#include "engine_supervisor/protocol/request_json.h"

namespace quorvel::engine_supervisor {

namespace {

constexpr std::uint64_t kSamplesPerMinute = 16000 * 60;

std::string encode_failure(const std::string& cause) { return "failed to encode request: " + cause; }

}  // namespace

core::Result<std::vector<std::uint8_t>, std::string> encode_request_frame(const Request& request,
                                                                    std::span<const float> samples) {
  auto json = write_request_json(request);
  if (!json) return encode_failure(json.error().message);
  if (json.value().size() > MAX_FRAME_SECTION_BYTES) {
    return encode_failure(section_too_large(json.value().size()).message);
  }
  const std::uint64_t pcm_bytes = std::uint64_t{4} * samples.size();
  if (pcm_bytes > MAX_FRAME_SECTION_BYTES) {
    return encode_failure("audio too long for one transcription: " + std::to_string(samples.size() / kSamplesPerMinute) +
                          " minutes (limit " + std::to_string(MAX_TRANSCRIPTION_MINUTES) + " minutes)");
  }
  return assemble_frame(json.value(), samples);
}

std::variant<EndOfInput, RequestFrame, IoError> read_request_frame(ByteReader& reader) {
  auto json_length = read_frame_start(reader);
  if (!json_length) return json_length.error();
  if (!json_length.value()) return EndOfInput{};
  auto json = read_request_section(reader, *json_length.value());
  if (!json) return json.error();
  auto request = Request::deserialize(
      std::string_view(reinterpret_cast<const char*>(json.value().data()), json.value().size()));
  if (!request) return IoError{IoErrorKind::Other, request.error().what()};
  auto samples = read_pcm_section(reader);
  if (!samples) return samples.error();
  return RequestFrame{std::move(request).value(), std::move(samples).value()};
}

}  // namespace quorvel::engine_supervisor
