#include "managers/history/paginated_history.h"

namespace quorvel::managers::history {

core::json::Json to_json(const PaginatedHistory& page) {
  core::json::Json entries = core::json::Json::array();
  for (const HistoryEntry& entry : page.entries) entries.push_back(to_json(entry));
  core::json::Json json = core::json::Json::object();
  json["entries"] = std::move(entries);
  json["has_more"] = page.has_more;
  return json;
}

}  // namespace quorvel::managers::history
