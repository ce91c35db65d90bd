#include "settings/settings_json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/json_write.h"
#include "settings/record_fields.h"

namespace quorvel::settings {

namespace json = core::json;

namespace {

enum class Form { Stored, Response };

json::Json to_json(bool value, Form);
json::Json to_json(std::uint16_t value, Form);
json::Json to_json(std::uint32_t value, Form);
json::Json to_json(std::uint64_t value, Form);
json::Json to_json(float value, Form form);
json::Json to_json(double value, Form);
json::Json to_json(const std::string& value, Form);
json::Json to_json(const GpuDevice& value, Form);
json::Json to_json(const SecretMap& value, Form form);
template <typename T>
json::Json to_json(const std::optional<T>& value, Form form);
template <typename T>
json::Json to_json(const std::vector<T>& value, Form form);
template <typename T>
json::Json to_json(const std::map<std::string, T>& value, Form form);
template <typename E>
  requires std::is_enum_v<E>
json::Json to_json(E value, Form);
template <SettingsRecord R>
json::Json to_json(const R& record, Form form);

json::Json to_json(bool value, Form) { return value; }
json::Json to_json(std::uint16_t value, Form) { return value; }
json::Json to_json(std::uint32_t value, Form) { return value; }
json::Json to_json(std::uint64_t value, Form) { return value; }
json::Json to_json(double value, Form) { return json::f64(value); }
json::Json to_json(const std::string& value, Form) { return value; }

json::Json to_json(float value, Form form) {
  return form == Form::Stored ? json::f64(static_cast<double>(value)) : json::f32(value);
}

json::Json to_json(const GpuDevice& value, Form) { return value ? json::Json(*value) : json::Json(nullptr); }

json::Json to_json(const SecretMap& value, Form form) {
  json::Json out = json::Json::object();
  for (const auto& [id, key] : value) out[id] = form == Form::Stored ? std::string() : key;
  return out;
}

template <typename T>
json::Json to_json(const std::optional<T>& value, Form form) {
  return value ? to_json(*value, form) : json::Json(nullptr);
}

template <typename T>
json::Json to_json(const std::vector<T>& value, Form form) {
  json::Json out = json::Json::array();
  for (const auto& item : value) out.push_back(to_json(item, form));
  return out;
}

template <typename T>
json::Json to_json(const std::map<std::string, T>& value, Form form) {
  json::Json out = json::Json::object();
  for (const auto& [key, item] : value) out[key] = to_json(item, form);
  return out;
}

template <typename E>
  requires std::is_enum_v<E>
json::Json to_json(E value, Form) {
  return std::string(enum_name(value));
}

// The stored form lists the fields in ascending byte order of their names, the response text in
// declaration order.
template <SettingsRecord R>
json::Json to_json(const R& record, Form form) {
  std::vector<std::pair<std::string_view, json::Json>> fields;
  RecordInfo<R>::visit(record, [&](std::string_view name, bool, const auto& field) {
    fields.emplace_back(name, to_json(field, form));
  });
  if (form == Form::Stored) {
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  json::Json out = json::Json::object();
  for (auto& [name, value] : fields) out.emplace(std::string(name), std::move(value));
  return out;
}

}  // namespace

json::Json settings_to_json_value(const AppSettings& settings) {
  return to_json(settings, Form::Stored);
}

std::optional<json::Json> setting_value_json(const AppSettings& settings, std::string_view key) {
  std::optional<json::Json> value;
  RecordInfo<AppSettings>::visit(settings, [&](std::string_view name, bool, const auto& field) {
    if (name == key) value = to_json(field, Form::Response);
  });
  return value;
}

std::string serialize_app_settings(const AppSettings& settings) {
  return json::write(to_json(settings, Form::Response));
}

}  // namespace quorvel::settings
