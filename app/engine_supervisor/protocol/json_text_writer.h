#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::engine_supervisor {

// Compact JSON text, written front to back: no whitespace, separators placed automatically.
//
//   JsonTextWriter w;
//   w.begin_object(); w.key("p"); w.f32(0.5f); w.key("ids"); w.begin_array(); w.end_array(); w.end_object();
//   w.take();  // {"p":0.5,"ids":[]}
class JsonTextWriter {
 public:
  JsonTextWriter();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Shortest text that reads back to the same float, integral values with ".0"; null when
  // not finite.
  void f32(float value);
  // Standard escapes; bytes that are not well-formed UTF-8 become U+FFFD.
  void string(std::string_view text);

  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void quoted(std::string_view text);
  std::string out_;
  std::vector<bool> empty_container_;
  bool after_key_ = false;
};

// The text, or null when there is none.
inline void write_opt_string(JsonTextWriter& w, const std::optional<std::string>& text) {
  text ? w.string(*text) : w.null();
}

}  // namespace quorvel::engine_supervisor
