#include "settings/settings_reader.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/json_decode.h"
#include "settings/gpu_device.h"
#include "settings/install_id.h"
#include "settings/record_fields.h"

namespace quorvel::settings {

namespace json = core::json;

namespace {

// Every reader throws json::Error on a value that does not fit.
void read_value(const json::Value& v, bool& out);
void read_value(const json::Value& v, std::uint16_t& out);
void read_value(const json::Value& v, std::uint32_t& out);
void read_value(const json::Value& v, std::uint64_t& out);
void read_value(const json::Value& v, float& out);
void read_value(const json::Value& v, double& out);
void read_value(const json::Value& v, std::string& out);
void read_value(const json::Value& v, GpuDevice& out);
template <typename T>
void read_value(const json::Value& v, std::optional<T>& out);
template <typename T>
void read_value(const json::Value& v, std::vector<T>& out);
template <typename T>
void read_value(const json::Value& v, std::map<std::string, T>& out);
void read_value(const json::Value& v, SecretMap& out);
template <typename E>
  requires std::is_enum_v<E>
void read_value(const json::Value& v, E& out);
template <SettingsRecord R>
void read_value(const json::Value& v, R& out);

void read_value(const json::Value& v, bool& out) { out = json::read_bool(v); }
void read_value(const json::Value& v, std::uint16_t& out) { out = json::read_u16(v); }
void read_value(const json::Value& v, std::uint32_t& out) { out = json::read_u32(v); }
void read_value(const json::Value& v, std::uint64_t& out) { out = json::read_u64(v); }
void read_value(const json::Value& v, double& out) { out = json::read_f64(v); }
void read_value(const json::Value& v, std::string& out) { out = json::read_string(v); }
void read_value(const json::Value& v, GpuDevice& out) { out = read_gpu_device(v); }

// A number beyond the float range would become infinite, which no writer can store.
void read_value(const json::Value& v, float& out) {
  if (!v.is_number()) json::fail_invalid_type(v, "f32");
  const double wide = v.as_double();
  if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
    json::fail_invalid_value(v, "f32");
  }
  out = static_cast<float>(wide);
}

template <typename T>
void read_value(const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T inner{};
  read_value(v, inner);
  out = std::move(inner);
}

template <typename T>
void read_value(const json::Value& v, std::vector<T>& out) {
  std::vector<T> items;
  for (const auto& item : json::read_array(v)) read_value(item, items.emplace_back());
  out = std::move(items);
}

template <typename T>
void read_value(const json::Value& v, std::map<std::string, T>& out) {
  std::map<std::string, T> entries;
  for (const auto& member : json::read_object(v)) {
    T value{};
    read_value(member.value, value);
    entries.insert_or_assign(member.key, std::move(value));
  }
  out = std::move(entries);
}

void read_value(const json::Value& v, SecretMap& out) { read_value(v, static_cast<std::map<std::string, std::string>&>(out)); }

template <typename E>
  requires std::is_enum_v<E>
void read_value(const json::Value& v, E& out) {
  out = read_enum<E>(v);
}

// Present fields are read in declaration order; a missing required field fails after them.
template <SettingsRecord R>
void read_value(const json::Value& v, R& out) {
  const auto reader = RecordInfo<R>::reader(v);
  RecordInfo<R>::visit(out, [&](std::string_view name, bool, auto& field) {
    if (const json::Value* slot = reader.optional(name)) read_value(*slot, field);
  });
  RecordInfo<R>::visit(out, [&](std::string_view name, bool required, auto&) {
    if (required) static_cast<void>(reader.required(name));
  });
}

AppSettings absent_values(const EnvLookup& env) {
  AppSettings settings;
  settings.bindings.clear();
  settings.chinese_script = ChineseScript::AsTranscribed;
  settings.app_language = default_app_language(env);
  settings.install_id = generate_install_id();
  return settings;
}

Parsed<AppSettings> read_settings(const json::Value& value, const EnvLookup& env, bool with_position) {
  try {
    AppSettings settings = absent_values(env);
    read_value(value, settings);
    return Parsed<AppSettings>::success(std::move(settings));
  } catch (const json::Error& e) {
    return Parsed<AppSettings>::failure(with_position ? e.what() : e.message());
  } catch (const std::exception& e) {
    return Parsed<AppSettings>::failure(e.what());
  }
}

}  // namespace

Parsed<AppSettings> read_app_settings(const json::Value& value, const EnvLookup& env) {
  return read_settings(value, env, false);
}

Parsed<AppSettings> read_app_settings_text(std::string_view text, const EnvLookup& env) {
  json::Value value;
  try {
    json::ParseOptions options;
    options.reject_duplicate_keys = false;  // known keys repeated are rejected by the record reader
    value = json::parse(text, options);
  } catch (const std::exception& e) {
    return Parsed<AppSettings>::failure(e.what());
  }
  return read_settings(value, env, true);
}

}  // namespace quorvel::settings
