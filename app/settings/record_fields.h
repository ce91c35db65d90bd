#pragma once

// Walks the fields of each record in declaration order, generated from the field tables of
// app_settings.h, so that reading, writing and printing share one list of fields.
//
//   RecordInfo<ShortcutBinding>::visit(binding, [](std::string_view name, bool required, auto& field) {...});

#include <string_view>

#include "core/json_decode.h"
#include "settings/app_settings.h"

namespace quorvel::settings {

template <typename Record>
struct RecordInfo;

#define QUORVEL_VISIT_FIELD(Type, name, initial, required) visitor(std::string_view(#name), required, record.name);
#define QUORVEL_FIELD_NAME(Type, name, initial, required) std::string_view(#name),

#define QUORVEL_RECORD_INFO(Record, FIELDS)                                                        \
  template <>                                                                                    \
  struct RecordInfo<Record> {                                                                    \
    static constexpr std::string_view type_name = #Record;                                       \
    template <typename Self, typename Visitor>                                                   \
    static void visit(Self& record, Visitor&& visitor) {                                         \
      FIELDS(QUORVEL_VISIT_FIELD)                                                                \
    }                                                                                            \
    static core::json::StructReader reader(const core::json::Value& value) {                     \
      return core::json::StructReader(value, "struct " #Record, {FIELDS(QUORVEL_FIELD_NAME)});  \
    }                                                                                            \
  };

QUORVEL_RECORD_INFO(ShortcutBinding, QUORVEL_SHORTCUT_BINDING_FIELDS)
QUORVEL_RECORD_INFO(PostProcessProvider, QUORVEL_POST_PROCESS_PROVIDER_FIELDS)
QUORVEL_RECORD_INFO(LLMPrompt, QUORVEL_LLM_PROMPT_FIELDS)
QUORVEL_RECORD_INFO(AppSettings, QUORVEL_APP_SETTINGS_FIELDS)

#undef QUORVEL_RECORD_INFO
#undef QUORVEL_FIELD_NAME
#undef QUORVEL_VISIT_FIELD

template <typename T>
concept SettingsRecord = requires { RecordInfo<T>::type_name; };

}  // namespace quorvel::settings
