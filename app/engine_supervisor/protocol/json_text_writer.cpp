#include "engine_supervisor/protocol/json_text_writer.h"

#include <array>

#include "core/float_text.h"
#include "core/utf8.h"

namespace quorvel::engine_supervisor {

JsonTextWriter::JsonTextWriter() { out_.reserve(128); }

void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!empty_container_.empty()) {
    if (!empty_container_.back()) out_.push_back(',');
    empty_container_.back() = false;
  }
}

void JsonTextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  empty_container_.push_back(true);
}

void JsonTextWriter::end_object() {
  empty_container_.pop_back();
  out_.push_back('}');
}

void JsonTextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  empty_container_.push_back(true);
}

void JsonTextWriter::end_array() {
  empty_container_.pop_back();
  out_.push_back(']');
}

void JsonTextWriter::key(std::string_view name) {
  before_value();
  quoted(name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonTextWriter::null() {
  before_value();
  out_ += "null";
}

void JsonTextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonTextWriter::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonTextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonTextWriter::f32(float value) {
  before_value();
  out_ += core::json_number_text(value);
}

void JsonTextWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

namespace {

// Bytes written unchanged inside a JSON string: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

void JsonTextWriter::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  const auto flush = [&] {
    out_.append(text.substr(run, i - run));
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    while (i < text.size() && kPlainAscii[bytes[i]]) ++i;
    if (i == text.size()) break;
    const unsigned char c = bytes[i];
    std::size_t taken = 1;
    if (c >= 0x80) {
      const core::Utf8Unit unit = core::next_utf8_unit(text.substr(i));
      if (unit.valid) {
        i += unit.length;
        continue;
      }
      taken = unit.length;
    }
    flush();
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0xF]);
        } else {
          out_ += core::kReplacementCharacter;  // one for each maximal ill-formed subpart
        }
    }
    i += taken;
    run = i;
  }
  flush();
  out_.push_back('"');
}

}  // namespace quorvel::engine_supervisor
