#include "catalog/gguf_head_parser.h"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/utf8.h"
namespace quorvel::catalog::gguf {

namespace {

constexpr std::array<std::string_view, 7> kKeptKeys = {
    "general.architecture",       "general.name",
    "general.languages",          "stt.variant",
    "stt.capability.streaming",   "stt.capability.translate",
    "stt.capability.lang_detect",
};
enum KeptKey { kArchitecture, kName, kLanguages, kVariant, kStreaming, kTranslate, kLangDetect };

constexpr std::uint32_t kMaxTypeNumber = 12;
constexpr std::size_t kReservedElements = 1024;

// Signals carried out of the walk; the parser never lets them escape parse_head.
struct NeedMore {
  std::uint64_t needed;
};
struct Bad {
  const char* message;
};

std::uint64_t fixed_size(ValueType type) {
  switch (type) {
    case ValueType::Uint8:
    case ValueType::Int8:
    case ValueType::Bool:
      return 1;
    case ValueType::Uint16:
    case ValueType::Int16:
      return 2;
    case ValueType::Uint32:
    case ValueType::Int32:
    case ValueType::Float32:
      return 4;
    case ValueType::Uint64:
    case ValueType::Int64:
    case ValueType::Float64:
      return 8;
    case ValueType::String:
    case ValueType::Array:
      return 0;
  }
  return 0;
}

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> head) : head_(head) {}

  std::uint64_t position() const { return position_; }

  // Moves past `count` bytes and returns where they start.
  const std::uint8_t* take(std::uint64_t count) {
    if (count > std::numeric_limits<std::uint64_t>::max() - position_) throw Bad{"length overflow"};
    const std::uint64_t end = position_ + count;
    if (end > head_.size()) throw NeedMore{end};
    const std::uint8_t* start = head_.data() + position_;
    position_ = end;
    return start;
  }

  template <typename T>
  T read() {
    T value;
    std::memcpy(&value, take(sizeof(T)), sizeof(T));  // GGUF is little-endian, as is the host
    return value;
  }

  ValueType read_type() { return static_cast<ValueType>(read<std::uint32_t>()); }

  std::uint64_t read_string_length() {
    const auto length = read<std::uint64_t>();
    if (length > kMaxStringLength) throw Bad{"string length too large"};
    return length;
  }

  std::string_view read_string_bytes() {
    const std::uint64_t length = read_string_length();
    return {reinterpret_cast<const char*>(take(length)), static_cast<std::size_t>(length)};
  }

 private:
  std::span<const std::uint8_t> head_;
  std::uint64_t position_ = 0;
};

Value read_value(Cursor& cursor, ValueType type) {
  Value value;
  value.type = type;
  switch (type) {
    case ValueType::Uint8:
      value.unsigned_value = cursor.read<std::uint8_t>();
      break;
    case ValueType::Int8:
      value.signed_value = cursor.read<std::int8_t>();
      break;
    case ValueType::Bool:
      value.unsigned_value = cursor.read<std::uint8_t>() != 0 ? 1 : 0;
      break;
    case ValueType::Uint16:
      value.unsigned_value = cursor.read<std::uint16_t>();
      break;
    case ValueType::Int16:
      value.signed_value = cursor.read<std::int16_t>();
      break;
    case ValueType::Uint32:
      value.unsigned_value = cursor.read<std::uint32_t>();
      break;
    case ValueType::Int32:
      value.signed_value = cursor.read<std::int32_t>();
      break;
    case ValueType::Float32:
      value.float_value = cursor.read<float>();
      break;
    case ValueType::Uint64:
      value.unsigned_value = cursor.read<std::uint64_t>();
      break;
    case ValueType::Int64:
      value.signed_value = cursor.read<std::int64_t>();
      break;
    case ValueType::Float64:
      value.float_value = cursor.read<double>();
      break;
    case ValueType::String:
      value.text = core::utf8_lossy(cursor.read_string_bytes());
      break;
    case ValueType::Array: {
      value.element_type = cursor.read_type();
      const auto count = cursor.read<std::uint64_t>();
      if (value.element_type == ValueType::Array) throw Bad{"nested arrays are not allowed"};
      if (count > kMaxArrayLength) throw Bad{"array length too large"};
      if (count > kMaxKeptArrayLength) throw Bad{"stored array length too large"};
      value.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kReservedElements)));
      for (std::uint64_t i = 0; i < count; ++i) value.items.push_back(read_value(cursor, value.element_type));
      break;
    }
    default:
      throw Bad{"unknown value type"};
  }
  return value;
}

void skip_value(Cursor& cursor, ValueType type) {
  if (static_cast<std::uint32_t>(type) > kMaxTypeNumber) throw Bad{"unknown value type"};
  if (type == ValueType::String) {
    cursor.take(cursor.read_string_length());
    return;
  }
  if (type != ValueType::Array) {
    cursor.take(fixed_size(type));
    return;
  }
  const ValueType element_type = cursor.read_type();
  const auto count = cursor.read<std::uint64_t>();
  if (element_type == ValueType::Array) throw Bad{"nested arrays are not allowed"};
  if (static_cast<std::uint32_t>(element_type) > kMaxTypeNumber) throw Bad{"unknown array element type"};
  if (count > kMaxArrayLength) throw Bad{"array length too large"};
  if (element_type == ValueType::String) {
    for (std::uint64_t i = 0; i < count; ++i) cursor.take(cursor.read_string_length());
    return;
  }
  const std::uint64_t size = fixed_size(element_type);  // count <= 2^24 and size <= 8: no overflow
  cursor.take(count * size);
}

std::optional<std::string> text_of(const std::optional<Value>& value) {
  if (!value || value->type != ValueType::String) return std::nullopt;
  return value->text;
}

std::optional<std::vector<std::string>> languages_of(const std::optional<Value>& value) {
  if (!value || value->type != ValueType::Array) return std::nullopt;
  std::vector<std::string> languages;
  languages.reserve(value->items.size());
  for (const Value& item : value->items) {
    if (item.type != ValueType::String) return std::nullopt;
    languages.push_back(item.text);
  }
  return languages;
}

std::optional<bool> flag_of(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  switch (value->type) {
    case ValueType::Bool:
    case ValueType::Uint8:
    case ValueType::Uint32:
      return value->unsigned_value != 0;
    case ValueType::Int8:
    case ValueType::Int32:
      return value->signed_value != 0;
    default:
      return std::nullopt;
  }
}

GgufMetadata build_record(const std::array<std::optional<Value>, kKeptKeys.size()>& kept) {
  GgufMetadata meta;
  meta.name = text_of(kept[kName]);
  meta.architecture = text_of(kept[kArchitecture]);
  meta.variant = text_of(kept[kVariant]);
  meta.languages = languages_of(kept[kLanguages]);
  meta.streaming = flag_of(kept[kStreaming]);
  meta.translate = flag_of(kept[kTranslate]);
  meta.lang_detect = flag_of(kept[kLangDetect]);
  meta.architecture_supported = meta.architecture && is_supported_architecture(*meta.architecture);
  return meta;
}

GgufMetadata walk(Cursor& cursor) {
  static constexpr std::uint8_t kMagic[4] = {'G', 'G', 'U', 'F'};
  if (std::memcmp(cursor.take(4), kMagic, 4) != 0) throw Bad{"not a GGUF file"};
  const auto version = cursor.read<std::uint32_t>();
  if (version != 2 && version != 3) throw Bad{"unsupported GGUF version"};
  cursor.read<std::uint64_t>();  // tensor count
  const auto pair_count = cursor.read<std::uint64_t>();
  if (pair_count > kMaxKeyValueCount) throw Bad{"too many key-value pairs"};

  std::array<std::optional<Value>, kKeptKeys.size()> kept;
  std::size_t distinct = 0;
  for (std::uint64_t pair = 0; pair < pair_count && distinct < kKeptKeys.size(); ++pair) {
    const std::string_view key = cursor.read_string_bytes();
    const ValueType type = cursor.read_type();
    std::size_t index = 0;
    while (index < kKeptKeys.size() && kKeptKeys[index] != key) ++index;
    if (index == kKeptKeys.size()) {
      skip_value(cursor, type);
      continue;
    }
    if (!kept[index]) ++distinct;
    kept[index] = read_value(cursor, type);
  }
  return build_record(kept);
}

}  // namespace

ParseResult parse_head(std::span<const std::uint8_t> head) {
  Cursor cursor(head);
  try {
    return walk(cursor);
  } catch (const NeedMore& more) {
    return NeedMoreData{more.needed};
  } catch (const Bad& bad) {
    return Invalid{bad.message};
  }
}

}  // namespace quorvel::catalog::gguf
