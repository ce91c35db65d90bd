#include "orvana/usage/usage_file.h"

#include <set>

#include "core/json_decode.h"
#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::orvana {
namespace {

namespace json = core::json;

// The object's members; a name given twice fails.
const std::vector<json::Member>& unique_members(const json::Value& value) {
  const auto& members = json::read_object(value);
  std::set<std::string_view> seen;
  for (const auto& member : members) {
    if (!seen.insert(member.key).second) json::fail_at("duplicate field `" + member.key + "`", member.key_end);
  }
  return members;
}

DayCounts decode_day(const json::Value& value) {
  const json::Value* dictations = nullptr;
  const json::Value* chars = nullptr;
  for (const auto& member : unique_members(value)) {
    if (member.key == "dictations") dictations = &member.value;
    if (member.key == "chars") chars = &member.value;
  }
  if (!dictations) json::fail_at("missing field `dictations`", value.end());
  if (!chars) json::fail_at("missing field `chars`", value.end());
  return DayCounts{json::read_u32(*dictations), json::read_u64(*chars)};
}

}  // namespace

std::string encode_usage_file(const UsageDays& days) {
  json::Json by_day = json::Json::object();
  for (const auto& [day, counts] : days) by_day[day] = {{"dictations", counts.dictations}, {"chars", counts.chars}};
  return json::write(json::Json{{"days", std::move(by_day)}});
}

std::variant<UsageDays, std::string> decode_usage_file(std::string_view text) {
  try {
    const json::Value file = json::parse(text, {.reject_duplicate_keys = false});
    const json::Value* days = nullptr;
    for (const auto& member : unique_members(file)) {
      if (member.key == "days") days = &member.value;
    }
    if (!days) json::fail_at("missing field `days`", file.end());
    UsageDays decoded;
    for (const auto& day : json::read_object(*days)) decoded[day.key] = decode_day(day.value);
    return decoded;
  } catch (const json::Error& e) {
    return std::string(e.what());
  }
}

}  // namespace quorvel::orvana
