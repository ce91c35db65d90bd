// Feeds arbitrary bytes to the request and reply frame readers. The first byte picks the side.
// Every frame that decodes must re-encode, and the re-encoded JSON must decode to a value whose
// JSON is the same text again: whatever one side accepts, the other side can write and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/request_json.h"
#include "engine_supervisor/protocol/response_debug.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "engine_supervisor/protocol/response_json.h"

namespace es = quorvel::engine_supervisor;

namespace {

constexpr int kMaxFramesPerInput = 16;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_request(const es::RequestFrame& frame) {
  auto json = es::write_request_json(frame.request);
  check(json.ok());
  auto again = es::Request::deserialize(json.value());
  check(again.ok());
  auto json_again = es::write_request_json(again.value());
  check(json_again.ok() && json_again.value() == json.value());

  auto encoded = es::encode_request_frame(frame.request, frame.samples);
  check(encoded.ok());
  es::MemoryReader reader(encoded.value());
  auto back = es::read_request_frame(reader);
  check(std::holds_alternative<es::RequestFrame>(back));
  check(std::get<es::RequestFrame>(back).samples.size() == frame.samples.size());
}

void check_response(const es::ResponseFrame& frame) {
  const std::string json = es::write_response_json(frame.response);
  auto again = es::Response::deserialize(json);
  check(again.ok());
  check(es::write_response_json(again.value()) == json);
  check(!es::debug_text(frame.response).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool replies = data[0] & 1;
  es::MemoryReader reader({data + 1, size - 1});
  for (int i = 0; i < kMaxFramesPerInput; ++i) {
    if (replies) {
      auto outcome = es::read_response_frame(reader);
      if (!std::holds_alternative<es::ResponseFrame>(outcome)) break;
      check_response(std::get<es::ResponseFrame>(outcome));
    } else {
      auto outcome = es::read_request_frame(reader);
      if (!std::holds_alternative<es::RequestFrame>(outcome)) break;
      check_request(std::get<es::RequestFrame>(outcome));
    }
  }
  return 0;
}
