#pragma once

// Strict JSON reading: a parsed value tree that keeps key order (duplicates included),
// the source position of every value and the exact lexeme of every number.
//
//   auto doc = quorvel::core::json::parse(R"({"a": 3.0, "b": [1, 2]})");
//   doc.members()[0].key;              // "a"
//   doc.find("a")->number_lexeme();    // "3.0" (not an integer)
//   doc.find("b")->begin();            // {line 1, column 16}
//
// Failures throw json::Error, whose what() reads "<message> at line L column C".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_error.h"
#include "core/json_fwd.h"

namespace quorvel::core::json {

enum class Kind { Null, Boolean, Number, String, Array, Object };

// How a number lexeme reads: an unsigned or signed integer that fits 64 bits, or a float.
// "-0", fractions, exponents and integers beyond 64 bits read as floats.
enum class NumberClass { Unsigned, Signed, Float };

struct Member;

class Value {
 public:
  Value() = default;

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Boolean; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Position of the first and of the last character of the value.
  Position begin() const noexcept { return begin_; }
  Position end() const noexcept { return end_; }

  bool as_bool() const;                        // requires is_bool()
  const std::string& as_string() const;        // requires is_string(); unescaped UTF-8
  const std::string& number_lexeme() const;    // requires is_number(); exactly as written
  NumberClass number_class() const;            // requires is_number()
  std::uint64_t as_unsigned() const;           // requires number_class() == Unsigned
  std::int64_t as_signed() const;              // requires number_class() == Signed
  double as_double() const;                    // requires is_number(); nearest double
  const std::vector<Value>& items() const;     // requires is_array()
  const std::vector<Member>& members() const;  // requires is_object(); in source order

  // First member with this key, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;

  // Conversion to an ordered document; integers stay integers, a later duplicate key wins.
  Json to_json() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  Position begin_{};
  Position end_{};
  bool bool_ = false;
  NumberClass number_class_ = NumberClass::Float;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double double_ = 0.0;
  std::string text_;  // string content or number lexeme
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quote
  Value value;
};

struct ParseOptions {
  // A key repeated within one object fails with "duplicate field `key`".
  bool reject_duplicate_keys = true;
  std::size_t max_depth = 128;
};

// Parses one JSON text. Whitespace may follow the value; anything else fails with
// "trailing characters". Strings must be valid UTF-8.
Value parse(std::string_view text, const ParseOptions& options = {});

}  // namespace quorvel::core::json
