// Feeds arbitrary bytes to the model catalog's GGUF head parser as the leading bytes of a file.
// Every input must give a record, a rejection or a request for more bytes than it holds; a
// record must come out the same from any longer head of the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "catalog/gguf_head_parser.h"

namespace gguf = quorvel::catalog::gguf;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> head(data, size);
  const gguf::ParseResult result = gguf::parse_head(head);
  if (const auto* more = std::get_if<gguf::NeedMoreData>(&result)) {
    check(more->needed > size);
    return 0;
  }
  if (const auto* meta = std::get_if<quorvel::catalog::GgufMetadata>(&result)) {
    std::vector<std::uint8_t> longer(head.begin(), head.end());
    longer.resize(size + 64, 0xA5);
    const gguf::ParseResult again = gguf::parse_head(longer);
    check(std::holds_alternative<quorvel::catalog::GgufMetadata>(again) &&
          std::get<quorvel::catalog::GgufMetadata>(again) == *meta);
  }
  return 0;
}
