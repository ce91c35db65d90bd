#include "engine_supervisor/protocol/record_decoding.h"

#include "core/json_value.h"

namespace quorvel::engine_supervisor::decoding {

std::vector<std::string> read_string_list(const json::Value& value) {
  return read_list<std::string>(value, [](const json::Value& item) { return json::read_string(item); });
}

std::optional<std::string> read_opt_string(const json::Value* value) {
  return read_optional<std::string>(value, [](const json::Value& item) { return json::read_string(item); });
}

}  // namespace quorvel::engine_supervisor::decoding
