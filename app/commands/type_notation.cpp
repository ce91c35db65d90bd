#include "commands/type_notation.h"

#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace quorvel::commands {

namespace {

constexpr std::array<std::pair<std::string_view, Primitive>, 10> kPrimitives{{
    {"string", Primitive::String},
    {"bool", Primitive::Bool},
    {"uint16", Primitive::U16},
    {"uint32", Primitive::U32},
    {"uint64", Primitive::U64},
    {"size", Primitive::Size},
    {"int32", Primitive::I32},
    {"int64", Primitive::I64},
    {"float32", Primitive::F32},
    {"float64", Primitive::F64},
}};

bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.substr(0, word.size()) == word && text[word.size()] == ' ';
}

bool is_type_name(std::string_view text) {
  if (text.empty() || !std::isupper(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TypeNotation parse(std::string_view text, std::string_view whole) {
  TypeNotation type;
  if (starts_with_word(text, "nullable")) {
    type.kind = TypeNotation::Kind::Nullable;
    type.inner.push_back(parse(text.substr(9), whole));
    return type;
  }
  if (text.size() > 8 && text.substr(0, 8) == "list of ") {
    type.kind = TypeNotation::Kind::List;
    type.inner.push_back(parse(text.substr(8), whole));
    return type;
  }
  constexpr std::string_view kMap = "map of string to ";
  if (text.size() > kMap.size() && text.substr(0, kMap.size()) == kMap) {
    type.kind = TypeNotation::Kind::Map;
    type.inner.push_back(parse("string", whole));
    type.inner.push_back(parse(text.substr(kMap.size()), whole));
    return type;
  }
  if (text == "unit") return type;
  for (const auto& [name, primitive] : kPrimitives) {
    if (text == name) {
      type.kind = TypeNotation::Kind::Primitive;
      type.primitive = primitive;
      return type;
    }
  }
  if (!is_type_name(text)) throw std::invalid_argument("unreadable type notation \"" + std::string(whole) + "\"");
  type.kind = TypeNotation::Kind::Named;
  type.name = std::string(text);
  return type;
}

}  // namespace

TypeNotation parse_type_notation(std::string_view text) { return parse(text, text); }

std::string_view primitive_name(Primitive primitive) {
  for (const auto& [name, p] : kPrimitives) {
    if (p == primitive) return name;
  }
  return "?";
}

std::string to_text(const TypeNotation& type) {
  switch (type.kind) {
    case TypeNotation::Kind::Primitive:
      return std::string(primitive_name(type.primitive));
    case TypeNotation::Kind::Unit:
      return "unit";
    case TypeNotation::Kind::Nullable:
      return "nullable " + to_text(type.inner.at(0));
    case TypeNotation::Kind::List:
      return "list of " + to_text(type.inner.at(0));
    case TypeNotation::Kind::Map:
      return "map of string to " + to_text(type.inner.at(1));
    case TypeNotation::Kind::Named:
      return type.name;
  }
  return {};
}

}  // namespace quorvel::commands
