#include "core/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/float_text.h"
#include "core/json_value.h"

namespace quorvel::core::json {

namespace {

void write_string(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_value(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      out += json_number_text(value.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::binary: {
      Json bytes = Json::array();
      for (auto b : value.get_binary()) bytes.push_back(b);
      write_value(out, bytes, indent, depth);
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      if (value.empty()) {
        out.push_back(']');
        break;
      }
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(out, indent, depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      if (value.empty()) {
        out.push_back('}');
        break;
      }
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, depth + 1);
        write_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write_value(out, item, indent, depth + 1);
      }
      newline(out, indent, depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string write(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string write_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

Json f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest to the float's shortest decimal writes as that same decimal.
  const std::string text = display_float(value);
  double widened = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), widened);
  return widened;
}

Json f64(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace quorvel::core::json
