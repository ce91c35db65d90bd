#pragma once

// The GGUF head parser behind read_gguf_metadata: it works on the leading bytes of a file and
// either builds the record, asks for a longer head, or rejects the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "catalog/gguf_metadata.h"

namespace quorvel::catalog::gguf {

enum class ValueType : std::uint32_t {
  Uint8 = 0,
  Int8 = 1,
  Uint16 = 2,
  Int16 = 3,
  Uint32 = 4,
  Int32 = 5,
  Float32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  Uint64 = 10,
  Int64 = 11,
  Float64 = 12,
};

inline constexpr std::uint64_t kMaxStringLength = 64ull << 20;
inline constexpr std::uint64_t kMaxArrayLength = 16ull << 20;
inline constexpr std::uint64_t kMaxKeptArrayLength = 4096;
inline constexpr std::uint64_t kMaxKeyValueCount = 1'000'000;

// One value of a kept key. Integers are held in the field of their signedness, arrays hold
// their elements and their element type.
struct Value {
  ValueType type = ValueType::Uint8;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;
  ValueType element_type = ValueType::Uint8;
  std::vector<Value> items;
};

// The head ends before the step is done; `needed` counts bytes from the start of the file.
struct NeedMoreData {
  std::uint64_t needed = 0;
};
// The file cannot be read as GGUF metadata; the message is for diagnosis only.
struct Invalid {
  std::string message;
};

using ParseResult = std::variant<GgufMetadata, NeedMoreData, Invalid>;

// Parses the header and key-value section from the given leading bytes of a file.
ParseResult parse_head(std::span<const std::uint8_t> head);

}  // namespace quorvel::catalog::gguf
