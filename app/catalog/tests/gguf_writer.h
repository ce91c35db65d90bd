#pragma once

// A test-only GGUF writer: builds header and key-value bytes field by field, so fixtures can
// hold every value type as well as malformed or hostile declarations.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/gguf_head_parser.h"

namespace quorvel::catalog::testing {

using gguf::ValueType;

class GgufWriter {
 public:
  // Magic, version, tensor count 0 and the declared key-value count.
  GgufWriter& header(std::uint64_t pair_count, std::uint32_t version = 3) {
    raw("GGUF");
    return put<std::uint32_t>(version).put<std::uint64_t>(0).put<std::uint64_t>(pair_count);
  }

  template <typename T>
  GgufWriter& put(T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
    return *this;
  }
  GgufWriter& raw(std::string_view data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  GgufWriter& type(ValueType t) { return put(static_cast<std::uint32_t>(t)); }
  GgufWriter& text(std::string_view value) { return put<std::uint64_t>(value.size()).raw(value); }
  // A key and its value type; the value follows.
  GgufWriter& key(std::string_view name, ValueType t) { return text(name).type(t); }
  // A key holding an array; its elements follow.
  GgufWriter& array_key(std::string_view name, ValueType element, std::uint64_t count) {
    return key(name, ValueType::Array).type(element).put(count);
  }

  GgufWriter& string_pair(std::string_view name, std::string_view value) {
    return key(name, ValueType::String).text(value);
  }
  GgufWriter& bool_pair(std::string_view name, bool value) {
    return key(name, ValueType::Bool).put<std::uint8_t>(value ? 1 : 0);
  }
  GgufWriter& strings_pair(std::string_view name, const std::vector<std::string>& values) {
    array_key(name, ValueType::String, values.size());
    for (const auto& v : values) text(v);
    return *this;
  }
  // All seven kept keys (seven pairs).
  GgufWriter& all_kept_keys() {
    string_pair("general.architecture", "parakeet");
    string_pair("general.name", "Test Model");
    strings_pair("general.languages", {"en", "de"});
    string_pair("stt.variant", "tdt");
    bool_pair("stt.capability.streaming", true);
    bool_pair("stt.capability.translate", false);
    return bool_pair("stt.capability.lang_detect", true);
  }
  GgufWriter& pad_to(std::size_t size, char fill = '\0') {
    if (bytes_.size() < size) bytes_.resize(size, static_cast<std::uint8_t>(fill));
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quorvel::catalog::testing
