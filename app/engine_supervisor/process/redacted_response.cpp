#include "engine_supervisor/process/redacted_response.h"

#include <type_traits>

#include <fmt/format.h>

#include "engine_supervisor/protocol/response_debug.h"

namespace quorvel::engine_supervisor {

namespace {

void redact(std::string& text) { text = fmt::format("<{} bytes>", text.size()); }

void redact(StreamText& text) {
  redact(text.full);
  redact(text.committed);
  redact(text.tentative);
}

void redact(Transcript& transcript) {
  redact(transcript.text);
  redact(transcript.raw_text);
  for (auto& segment : transcript.segments) redact(segment.text);
  for (auto& word : transcript.words) redact(word.text);
  for (auto& token : transcript.tokens) redact(token.text);
}

}  // namespace

std::string redacted_debug_text(const Response& response) {
  Response copy = response;
  std::visit(
      [](auto& reply) {
        using R = std::decay_t<decltype(reply)>;
        if constexpr (std::is_same_v<R, Transcript>) {
          redact(reply);
        } else if constexpr (std::is_same_v<R, Response::Fed>) {
          if (reply.text) redact(*reply.text);
        } else if constexpr (std::is_same_v<R, Response::Finalized>) {
          redact(reply.text);
        } else if constexpr (std::is_same_v<R, Response::Partial>) {
          redact(reply.transcript);
        }
      },
      copy.value);
  return debug_text(copy);
}

}  // namespace quorvel::engine_supervisor
