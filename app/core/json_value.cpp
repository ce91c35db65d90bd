#include "core/json_value.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

namespace quorvel::core::json {

Error::Error(std::string message, Position position)
    : std::runtime_error(message + " at line " + std::to_string(position.line) + " column " +
                         std::to_string(position.column)),
      message_(std::move(message)),
      position_(position) {}

namespace {

void require(bool condition, const char* what) {
  if (!condition) throw std::logic_error(std::string("json::Value: ") + what);
}

}  // namespace

bool Value::as_bool() const {
  require(is_bool(), "not a boolean");
  return bool_;
}

const std::string& Value::as_string() const {
  require(is_string(), "not a string");
  return text_;
}

const std::string& Value::number_lexeme() const {
  require(is_number(), "not a number");
  return text_;
}

NumberClass Value::number_class() const {
  require(is_number(), "not a number");
  return number_class_;
}

std::uint64_t Value::as_unsigned() const {
  require(is_number() && number_class_ == NumberClass::Unsigned, "not an unsigned integer");
  return unsigned_;
}

std::int64_t Value::as_signed() const {
  require(is_number() && number_class_ == NumberClass::Signed, "not a signed integer");
  return signed_;
}

double Value::as_double() const {
  require(is_number(), "not a number");
  return double_;
}

const std::vector<Value>& Value::items() const {
  require(is_array(), "not an array");
  return items_;
}

const std::vector<Member>& Value::members() const {
  require(is_object(), "not an object");
  return members_;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Json Value::to_json() const {
  switch (kind_) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return bool_;
    case Kind::Number:
      switch (number_class_) {
        case NumberClass::Unsigned:
          return unsigned_;
        case NumberClass::Signed:
          return signed_;
        case NumberClass::Float:
          return double_;
      }
      break;
    case Kind::String:
      return text_;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& item : items_) out.push_back(item.to_json());
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const auto& m : members_) out[m.key] = m.value.to_json();
      return out;
    }
  }
  return nullptr;
}

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  Value parse_document() {
    Value v = parse_value(0);
    skip_whitespace();
    if (index_ < text_.size()) throw peek_error("trailing characters");
    return v;
  }

 private:
  std::string_view text_;
  const ParseOptions& options_;
  std::size_t index_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;

  // Column of the character at byte index i (on the current line).
  Position at(std::size_t i) const { return {line_, i + 1 - line_start_}; }
  // Position of the last consumed character.
  Position here() const { return {line_, index_ - line_start_}; }
  Error error(const std::string& message) const { return Error(message, here()); }
  Error peek_error(const std::string& message) const {
    return Error(message, index_ < text_.size() ? at(index_) : here());
  }

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  void skip_whitespace() {
    while (!at_end()) {
      char c = peek();
      if (c == '\n') {
        ++index_;
        ++line_;
        line_start_ = index_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++index_;
      } else {
        break;
      }
    }
  }

  Value parse_value(std::size_t depth) {
    skip_whitespace();
    if (at_end()) throw peek_error("EOF while parsing a value");
    Value v;
    v.begin_ = at(index_);
    char c = peek();
    switch (c) {
      case 'n':
        parse_ident("null");
        v.kind_ = Kind::Null;
        break;
      case 't':
        parse_ident("true");
        v.kind_ = Kind::Boolean;
        v.bool_ = true;
        break;
      case 'f':
        parse_ident("false");
        v.kind_ = Kind::Boolean;
        v.bool_ = false;
        break;
      case '"':
        v.kind_ = Kind::String;
        v.text_ = parse_string();
        break;
      case '[':
        check_depth(depth);
        parse_array(v, depth);
        break;
      case '{':
        check_depth(depth);
        parse_object(v, depth);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          parse_number(v);
        } else {
          throw peek_error("expected value");
        }
    }
    v.end_ = here();
    return v;
  }

  void check_depth(std::size_t depth) const {
    if (depth + 1 > options_.max_depth) throw peek_error("recursion limit exceeded");
  }

  void parse_ident(std::string_view word) {
    for (char expected : word) {
      if (at_end()) throw peek_error("EOF while parsing a value");
      if (peek() != expected) throw peek_error("expected ident");
      ++index_;
    }
  }

  void parse_array(Value& v, std::size_t depth) {
    v.kind_ = Kind::Array;
    ++index_;  // '['
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++index_;
      return;
    }
    while (true) {
      v.items_.push_back(parse_value(depth + 1));
      skip_whitespace();
      if (at_end()) throw peek_error("EOF while parsing a list");
      char c = peek();
      if (c == ']') {
        ++index_;
        return;
      }
      if (c != ',') throw peek_error("expected `,` or `]`");
      ++index_;
      skip_whitespace();
      if (!at_end() && peek() == ']') throw peek_error("trailing comma");
    }
  }

  void parse_object(Value& v, std::size_t depth) {
    v.kind_ = Kind::Object;
    ++index_;  // '{'
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++index_;
      return;
    }
    std::unordered_set<std::string> seen;
    while (true) {
      skip_whitespace();
      if (at_end()) throw peek_error("EOF while parsing an object");
      if (peek() != '"') throw peek_error("key must be a string");
      Member m;
      m.key = parse_string();
      m.key_end = here();
      if (options_.reject_duplicate_keys && !seen.insert(m.key).second) {
        throw error("duplicate field `" + m.key + "`");
      }
      skip_whitespace();
      if (at_end()) throw peek_error("EOF while parsing an object");
      if (peek() != ':') throw peek_error("expected `:`");
      ++index_;
      m.value = parse_value(depth + 1);
      v.members_.push_back(std::move(m));
      skip_whitespace();
      if (at_end()) throw peek_error("EOF while parsing an object");
      char c = peek();
      if (c == '}') {
        ++index_;
        return;
      }
      if (c != ',') throw peek_error("expected `,` or `}`");
      ++index_;
      skip_whitespace();
      if (!at_end() && peek() == '}') throw peek_error("trailing comma");
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void parse_number(Value& v) {
    v.kind_ = Kind::Number;
    const std::size_t start = index_;
    const bool negative = peek() == '-';
    if (negative) ++index_;
    if (at_end()) throw peek_error("EOF while parsing a value");
    if (!is_digit(peek())) throw peek_error("invalid number");
    if (peek() == '0') {
      ++index_;
      if (!at_end() && is_digit(peek())) throw peek_error("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++index_;
    }
    const std::size_t integer_end = index_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++index_;
      if (at_end()) throw peek_error("EOF while parsing a value");
      if (!is_digit(peek())) throw peek_error("invalid number");
      while (!at_end() && is_digit(peek())) ++index_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++index_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++index_;
      if (at_end()) throw peek_error("EOF while parsing a value");
      if (!is_digit(peek())) throw peek_error("invalid number");
      while (!at_end() && is_digit(peek())) ++index_;
    }
    v.text_ = std::string(text_.substr(start, index_ - start));

    if (!is_float) {
      const char* digits = text_.data() + start + (negative ? 1 : 0);
      const char* digits_end = text_.data() + integer_end;
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits, digits_end, magnitude);
      if (ec == std::errc() && ptr == digits_end) {
        if (!negative) {
          v.number_class_ = NumberClass::Unsigned;
          v.unsigned_ = magnitude;
          v.double_ = static_cast<double>(magnitude);
          return;
        }
        constexpr auto min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude != 0 && magnitude <= min_magnitude) {
          v.number_class_ = NumberClass::Signed;
          v.signed_ = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
          v.double_ = static_cast<double>(v.signed_);
          return;
        }
      }
    }
    v.number_class_ = NumberClass::Float;
    v.double_ = to_double(v.text_);
  }

  double to_double(const std::string& lexeme) const {
    double out = 0.0;
    auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), out);
    if (ec == std::errc()) return out;
    // Out of range: an overflow is refused, an underflow reads as zero.
    const std::size_t e = lexeme.find_first_of("eE");
    const std::string mantissa = lexeme.substr(0, e);
    // Exponents are clamped far beyond any digit count, so adding the mantissa's digits cannot overflow.
    constexpr long long kExponentBound = 1LL << 62;
    long long exponent = 0;
    if (e != std::string::npos) {
      std::string digits = lexeme.substr(e + 1);
      if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
      if (r.ec == std::errc::result_out_of_range) exponent = digits[0] == '-' ? -kExponentBound : kExponentBound;
      exponent = std::clamp(exponent, -kExponentBound, kExponentBound);
    }
    const std::size_t point = mantissa.find('.');
    const std::size_t first = mantissa.find_first_of("123456789");
    const long long int_digits = static_cast<long long>(point == std::string::npos ? mantissa.size() : point);
    const long long magnitude = int_digits - static_cast<long long>(first) + exponent;
    if (magnitude > 0) throw error("number out of range");
    return lexeme[0] == '-' ? -0.0 : 0.0;
  }

  void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::uint32_t parse_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) throw peek_error("EOF while parsing a string");
      char c = peek();
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        ++index_;
        throw error("invalid escape");
      }
      ++index_;
      value = value * 16 + digit;
    }
    return value;
  }

  // Length of the valid UTF-8 sequence starting at index_, or 0.
  std::size_t utf8_length() const {
    auto byte = [&](std::size_t k) -> unsigned {
      return index_ + k < text_.size() ? static_cast<unsigned char>(text_[index_ + k]) : 0u;
    };
    const unsigned b0 = byte(0);
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned b1 = byte(1);
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      if (b0 == 0xED && b1 > 0x9F) return 0;
      return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned b1 = byte(1);
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 > 0x8F) return 0;
      return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  std::string parse_string() {
    ++index_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) throw peek_error("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++index_;
        return out;
      }
      if (c < 0x20) {
        ++index_;
        throw error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++index_;
        if (at_end()) throw peek_error("EOF while parsing a string");
        const char e = peek();
        ++index_;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp = parse_hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) throw error("invalid unicode code point");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
                throw error("lone leading surrogate in hex escape");
              }
              index_ += 2;
              const std::uint32_t low = parse_hex4();
              if (low < 0xDC00 || low > 0xDFFF) throw error("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            push_utf8(out, cp);
            break;
          }
          default:
            throw error("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++index_;
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) {
        ++index_;
        throw error("invalid unicode code point");
      }
      out.append(text_.substr(index_, n));
      index_ += n;
    }
  }
};

Value parse(std::string_view text, const ParseOptions& options) {
  Parser parser(text, options);
  return parser.parse_document();
}

}  // namespace quorvel::core::json
