#include "commands/argument_check.h"

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/page_choices.h"
#include "core/json_decode.h"
#include "settings/enums.h"

namespace quorvel::commands {

namespace {

namespace json = core::json;
using Reader = void (*)(const json::Value&);

template <typename E>
void read_settings_enum(const json::Value& value) {
  settings::read_enum<E>(value);
}

constexpr std::pair<std::string_view, Reader> kNamedReaders[] = {
    {"ShortcutActivation", &read_settings_enum<settings::ShortcutActivation>},
    {"VadBackend", &read_settings_enum<settings::VadBackend>},
    {"ChineseScript", &read_settings_enum<settings::ChineseScript>},
    {"ZelcorAcceleratorSetting", &read_settings_enum<settings::ZelcorAcceleratorSetting>},
    {"OrtAcceleratorSetting", &read_settings_enum<settings::OrtAcceleratorSetting>},
    {"LogLevel", [](const json::Value& v) { read_log_level_argument(v); }},
    {"ModelUnloadTimeout", &read_settings_enum<settings::ModelUnloadTimeout>},
    {"SpeechProviderId", &read_settings_enum<settings::SpeechProviderId>},
    {"CleanupMode", &read_settings_enum<settings::CleanupMode>},
    {"AccountPage", [](const json::Value& v) { read_account_page(v); }},
    {"LegalDocument", [](const json::Value& v) { read_legal_document(v); }},
};

Reader named_reader(std::string_view name) {
  for (const auto& [type, reader] : kNamedReaders) {
    if (type == name) return reader;
  }
  return nullptr;
}

void check_value(const TypeNotation& type, const json::Value& value) {
  switch (type.kind) {
    case TypeNotation::Kind::Unit:
      if (!value.is_null()) json::fail_invalid_type(value, "unit");
      return;
    case TypeNotation::Kind::Nullable:
      if (!value.is_null()) check_value(type.inner.at(0), value);
      return;
    case TypeNotation::Kind::List:
      for (const json::Value& element : json::read_array(value)) check_value(type.inner.at(0), element);
      return;
    case TypeNotation::Kind::Map:
      for (const json::Member& member : json::read_object(value)) check_value(type.inner.at(1), member.value);
      return;
    case TypeNotation::Kind::Named: {
      Reader reader = named_reader(type.name);
      if (!reader) throw std::logic_error("no argument reader for type " + type.name);
      reader(value);
      return;
    }
    case TypeNotation::Kind::Primitive:
      switch (type.primitive) {
        case Primitive::String:
          json::read_string(value);
          return;
        case Primitive::Bool:
          json::read_bool(value);
          return;
        case Primitive::U16:
          json::read_u16(value);
          return;
        case Primitive::U32:
          json::read_u32(value);
          return;
        case Primitive::U64:
        case Primitive::Size:
          json::read_u64(value);
          return;
        case Primitive::I32:
          json::read_i32(value);
          return;
        case Primitive::I64:
          json::read_i64(value);
          return;
        case Primitive::F32:
          json::read_f32(value);
          return;
        case Primitive::F64:
          json::read_f64(value);
          return;
      }
  }
}

}  // namespace

settings::LogLevel read_log_level_argument(const json::Value& value) {
  if (value.is_string()) {
    constexpr auto names = settings::enum_names<settings::LogLevel>();
    if (std::find(names.begin(), names.end(), value.as_string()) == names.end()) {
      json::fail_at("unknown variant `" + std::string(value.as_string()) + "`, expected " +
                        json::expected_names(std::span<const std::string_view>(names)),
                    value.end());
    }
  }
  return settings::read_enum<settings::LogLevel>(value);
}

bool has_argument_reader(std::string_view type_name) { return named_reader(type_name) != nullptr; }

void check_arguments(const CommandSpec& spec, const core::Invocation& call) {
  for (const ArgumentSpec& argument : spec.arguments) {
    if (argument.nullable()) {
      call.decode_optional_arg(argument.key, [&](const json::Value& v) {
        check_value(argument.type, v);
        return true;
      });
    } else {
      call.decode_arg(argument.key, [&](const json::Value& v) {
        check_value(argument.type, v);
        return true;
      });
    }
  }
}

}  // namespace quorvel::commands
